-- The example application: the shop of examples/shop.sql as an
-- application on the framework. It makes the framework's tables, the
-- routines the framework's scripts call (UID, TypeID), the shop's tables in
-- the framework's form (every row's ID from UID(), an order a child of its
-- customer) and their business objects, a grid and a tree resource, a saved
-- search and a help item, for the example host (examples/ulmexhost.cpp) and
-- the database utility. On a fresh folder, SystemDB first (UID() counts in
-- its UIDGenerator):
--   ./run.sh --database SystemDB FOLDER examples/systemdb.sql
--   ./run.sh FOLDER examples/application.sql
-- The one person, "Default Developer", logs on with the placeholder
-- password ~#~#~ and is asked at once to choose a password of their own.
--
-- To add to it: a business object is a BusinessObjects row named as its
-- table (BusObjType 'M' master, 'N' normal, 'C' child of the table its
-- foreign key described 'Parent' points at, 'E' extension, 'H' hidden);
-- a resource is a Resources row whose LocationID and ComponentID are Types
-- rows (TypeID('Record') or TypeID('Entity'); TypeID('Grid'), ...); a
-- Status row belongs to the table its LinkTable names.

-- ---- The routines --------------------------------------------------------
-- UID(): the next unique ID: SystemDB's UIDGenerator holds the next one
-- free (the framework reads the IDs handed out as those below it).
CREATE FUNCTION UID () RETURNS INTEGER
BEGIN
  DECLARE Result INTEGER DEFAULT 0;
  DECLARE c CURSOR FOR s;
  PREPARE s FROM 'SELECT UID FROM SystemDB.UIDGenerator';
  OPEN c;
  FETCH FIRST FROM c INTO Result;
  CLOSE c;
  EXECUTE IMMEDIATE 'UPDATE SystemDB.UIDGenerator SET UID = UID + 1';
  RETURN Result;
END;

-- ---- The framework's tables ----------------------------------------------
CREATE TABLE Types (
  ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1),
  Name VARCHAR(60), LinkTable VARCHAR(60), LinkField VARCHAR(60),
  Current BOOLEAN DEFAULT TRUE,
  PRIMARY KEY (ID));

-- TypeID(name): the ID of the Types row of that name (-1 when none).
CREATE FUNCTION TypeID (IN aName VARCHAR(60)) RETURNS INTEGER
BEGIN
  DECLARE Result INTEGER DEFAULT -1;
  DECLARE c CURSOR FOR s;
  PREPARE s FROM 'SELECT ID FROM Types WHERE Name = ?';
  OPEN c USING aName;
  FETCH FIRST FROM c INTO Result;
  CLOSE c;
  RETURN Result;
END;

CREATE TABLE Status (
  ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1),
  Name VARCHAR(60), LinkTable VARCHAR(60), LogicalOrder INTEGER DEFAULT 0,
  Current BOOLEAN DEFAULT TRUE,
  FullName VARCHAR(80) COMPUTED ALWAYS AS Name,
  PRIMARY KEY (ID));

CREATE TABLE People (
  ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1),
  FirstName VARCHAR(40), LastName VARCHAR(40), JobDescription VARCHAR(120),
  Password VARCHAR(200), SecurityLevelID INTEGER,
  DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  Current BOOLEAN DEFAULT TRUE,
  FullName VARCHAR(100) COMPUTED ALWAYS AS COALESCE(FirstName + ' ', '') + COALESCE(LastName, ''),
  PRIMARY KEY (ID));

CREATE TABLE BusinessObjects (
  ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1),
  Name VARCHAR(60), Color INTEGER, "Top" INTEGER, "Left" INTEGER,
  BusObjType VARCHAR(20), AddNewButton BOOLEAN DEFAULT TRUE,
  LinkToImages BOOLEAN DEFAULT FALSE, LinkToComments BOOLEAN DEFAULT TRUE,
  LinkToAddresses BOOLEAN DEFAULT FALSE, LinkToPhones BOOLEAN DEFAULT FALSE,
  LinkToEmailAddresses BOOLEAN DEFAULT FALSE,
  SecurityLevel INTEGER DEFAULT 0, Icon INTEGER DEFAULT 0,
  DisplayScript CLOB, ListScript CLOB, ViewScript CLOB, DiaryScript CLOB,
  SummaryScript CLOB, Settings CLOB,
  AcceptsLinks BOOLEAN DEFAULT FALSE, CreatesLinks BOOLEAN DEFAULT FALSE,
  PRIMARY KEY (ID));

CREATE TABLE Resources (
  ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1),
  Name VARCHAR(60), LocationID INTEGER, ComponentID INTEGER, SQLStr CLOB,
  Description VARCHAR(250), ObjectProperties CLOB,
  SecurityLevel INTEGER DEFAULT 0, LinkTable VARCHAR(60),
  TargetTable VARCHAR(60), AuthorID INTEGER,
  PRIMARY KEY (ID));

CREATE TABLE Searches (
  ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1),
  Name VARCHAR(60), Description VARCHAR(250), SQLStr CLOB,
  Application VARCHAR(30), LinkTable VARCHAR(60), AuthorID INTEGER,
  ObjectProperties CLOB, Current BOOLEAN DEFAULT TRUE,
  PRIMARY KEY (ID));

CREATE TABLE EditHistory (
  ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1),
  LinkID INTEGER, AuthorID INTEGER, StatusID INTEGER,
  LinkTable VARCHAR(60), ChangeType VARCHAR(60),
  DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (ID));

CREATE TABLE Comments (
  ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1),
  LinkTable VARCHAR(60), LinkID INTEGER, Name VARCHAR(60), Memo CLOB,
  AuthorID INTEGER, StatusID INTEGER,
  DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (ID));

CREATE TABLE FileNotes (
  ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1),
  LinkTable VARCHAR(60), LinkID INTEGER, FileName VARCHAR(250), Memo CLOB,
  AuthorID INTEGER, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (ID));

CREATE TABLE Links (
  ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1),
  StartTable VARCHAR(60), StartID INTEGER, EndTable VARCHAR(60), EndID INTEGER,
  AuthorID INTEGER, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (ID));

CREATE TABLE HelpItems (
  ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1),
  ParentID INTEGER, Title VARCHAR(120), Content CLOB, TagsList VARCHAR(250),
  CodeClassName VARCHAR(60),
  FullName VARCHAR(120) COMPUTED ALWAYS AS Title,
  PRIMARY KEY (ID));


-- ---- The shop's tables ---------------------------------------------------
CREATE TABLE Customers (
  ID INTEGER DEFAULT UID() NOT NULL, Name VARCHAR(30) NOT NULL, City VARCHAR(20),
  StatusID INTEGER, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (ID));

CREATE TABLE Orders (
  ID INTEGER DEFAULT UID() NOT NULL, CustomerID INTEGER NOT NULL, Item VARCHAR(20),
  Qty INTEGER DEFAULT 1, Price DECIMAL(10,2), StatusID INTEGER, OrderDate DATE DEFAULT CURRENT_DATE,
  PRIMARY KEY (ID), CHECK (Qty > 0),
  CONSTRAINT CustomerID FOREIGN KEY (CustomerID) REFERENCES Customers (ID) DESCRIPTION 'Parent');

-- A customer's comments, file notes and links go with it: the child rows first.
CREATE TRIGGER "CascadeLinkTableDeletes" BEFORE DELETE ON "Customers"
BEGIN
  EXECUTE IMMEDIATE 'DELETE FROM "Comments" WHERE "LinkID" = ? AND "LinkTable" = ''Customers''' USING OLDROW."ID";
  EXECUTE IMMEDIATE 'DELETE FROM "FileNotes" WHERE "LinkID" = ? AND "LinkTable" = ''Customers''' USING OLDROW."ID";
  EXECUTE IMMEDIATE 'DELETE FROM "Links" WHERE "EndID" = ? AND "EndTable" = ''Customers''' USING OLDROW."ID";
  EXECUTE IMMEDIATE 'DELETE FROM "Links" WHERE "StartID" = ? AND "StartTable" = ''Customers''' USING OLDROW."ID";
END;

-- ---- The rows ------------------------------------------------------------
-- The kinds and places of resources, and a kind of customer.
INSERT INTO Types (Name) VALUES ('Record'), ('Entity'), ('System'), ('Report'),
  ('Grid'), ('Tree'), ('Dataviewer'), ('Rapid Entry Grid'), ('Custom Resource');
INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Retail', 'Customers', 'City');

INSERT INTO Status (Name, LinkTable, LogicalOrder) VALUES ('Open', 'Orders', 1),
  ('Sent', 'Orders', 2), ('Active', 'Customers', 1);

-- The developer: the placeholder password, changed at the first log-on.
INSERT INTO People (FirstName, LastName, JobDescription, Password, SecurityLevelID)
  VALUES ('Default', 'Developer', 'System Developer', '~#~#~', 100);

-- The business objects: the framework's own (hidden) and the shop's.
INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES
  ('Comments', 'H', 99, 98), ('FileNotes', 'H', 99, 167),
  ('EditHistory', 'H', 99, 5), ('Links', 'H', 99, 6),
  ('Status', 'N', 0, 7), ('Types', 'H', 0, 8), ('Searches', 'H', 0, 8),
  ('Resources', 'H', 0, 8), ('BusinessObjects', 'H', 90, 8);
INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, AcceptsLinks, CreatesLinks,
  DisplayScript, ListScript, ViewScript) VALUES
  ('People', 'M', 10, 11, FALSE, FALSE,
   'SELECT FullName FROM People WHERE ID = %d',
   'SELECT FullName, ID FROM People ORDER BY FullName',
   'SELECT ID, FullName, JobDescription FROM People %s ORDER BY FullName'),
  ('Customers', 'N', 10, 11, TRUE, TRUE,
   'SELECT Name FROM Customers WHERE ID = %d',
   'SELECT Name, ID FROM Customers ORDER BY Name',
   'SELECT ID, Name, City FROM Customers %s ORDER BY Name');
INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, DisplayScript, ListScript,
  ViewScript) VALUES
  ('Orders', 'C', 10, 14,
   'SELECT Item FROM Orders WHERE ID = %d',
   'SELECT Item, ID FROM Orders ORDER BY ID',
   'SELECT * FROM Orders %s ORDER BY ID');

-- A grid over a customer's orders (its record's Dashboards menu) and a tree
-- of the customers by city (the Dashboards menu of the whole table).
INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, LinkTable, TargetTable,
  SQLStr, Description) VALUES
  ('Customer Orders', TypeID('Record'), TypeID('Grid'), 0, 'Customers', 'Orders',
   'SELECT ID, Item, Qty, Price FROM Orders WHERE CustomerID = %d ORDER BY ID',
   'The orders of the customer'),
  ('Customers by City', TypeID('Entity'), TypeID('Tree'), 0, 'Customers', 'Customers',
   'SELECT City, Name, ID FROM Customers ORDER BY City, Name',
   'Every customer under their city');

-- A saved search: the customers in Paris (its WHERE text goes into the
-- object's view script, at its %s).
INSERT INTO Searches (Name, Description, SQLStr, LinkTable) VALUES
  ('Customers in Paris', 'The customers whose city is Paris',
   'WHERE City = ''Paris''', 'Customers');

-- A help item, shown by the help window.
INSERT INTO HelpItems (Title, Content, CodeClassName) VALUES
  ('Customers', '<p>A customer is a person or a firm that orders from the shop.</p>', 'Customers');

-- The shop's rows.
INSERT INTO Customers (Name, City) VALUES ('Ann', 'Paris'), ('Bob', 'Rome'),
  ('Cleo', 'Paris'), ('Dan', 'Oslo');
INSERT INTO Orders (CustomerID, Item, Qty, Price)
  SELECT ID, 'tea', 2, 3.50 FROM Customers WHERE Name = 'Ann';
INSERT INTO Orders (CustomerID, Item, Qty, Price)
  SELECT ID, 'cups', 6, 2.00 FROM Customers WHERE Name = 'Ann';
INSERT INTO Orders (CustomerID, Item, Qty, Price)
  SELECT ID, 'honey', 4, 7.25 FROM Customers WHERE Name = 'Cleo';
INSERT INTO Orders (CustomerID, Item, Qty, Price)
  SELECT ID, 'jam', 3, 4.50 FROM Customers WHERE Name = 'Bob';

-- ---- Reports -----------------------------------------------------------------
-- (which makes the framework tables with their Types rows and the Customers
-- and Orders business objects): the report "Sales Summary" over the Orders
-- rows, shown from the Resources tree ("&Show Report") and from an Orders
-- record's Reports item, and the "Save PDF" resource that writes the same
-- report to a PDF file the user names. The templates are the report
-- engine's XML (platform/report/README.md): a title, one cross-tab of every
-- column of Orders, and the page number.
INSERT INTO Types (Name) VALUES ('Save PDF');
INSERT INTO Resources (Name, ComponentID, LocationID, LinkTable, SQLStr, Description, ObjectProperties)
  SELECT 'Sales Summary', C.ID, L.ID, 'Orders', 'SELECT * FROM Orders ORDER BY ID',
    'Every order of the shop in one table',
    '<?xml version="1.0" encoding="UTF-8"?>
<Report Version="1" Name="Sales Summary">
  <Page Width="210" Height="297" Left="10" Top="10" Right="10" Bottom="10" PaperSize="9">
    <ReportTitle Height="16">
      <Memo Left="0" Top="0" Height="10" Font="Calibri" Size="16" Bold="true" Align="Center">Sales Summary</Memo>
    </ReportTitle>
    <MasterData Height="6" DataSet="frDB">
      <CrossTab Font="Calibri" Size="9"/>
    </MasterData>
    <PageFooter Height="8">
      <Memo Left="0" Top="2" Height="6" Font="Calibri" Size="9" Align="Right">Page [Page] of [TotalPages]</Memo>
    </PageFooter>
  </Page>
</Report>'
  FROM Types C, Types L WHERE C.Name = 'Report' AND L.Name = 'Entity';
INSERT INTO Resources (Name, ComponentID, LocationID, LinkTable, SQLStr, Description, ObjectProperties)
  SELECT 'Save PDF', C.ID, L.ID, 'Orders', 'SELECT * FROM Orders ORDER BY ID',
    'The Sales Summary written to a PDF file',
    R.ObjectProperties
  FROM Types C, Types L, Resources R
  WHERE C.Name = 'Save PDF' AND L.Name = 'Entity' AND R.Name = 'Sales Summary';

-- ---- A chart, a kanban board and a cube --------------------------------------
-- The example application's chart, kanban board and cube, run after
-- examples/application.sql on the same database:
-- It takes from that script: the framework tables Types, Resources, Status
-- and BusinessObjects (with DisplayScript), the location type "Entity", and
-- the tables Customers ("ID", "Name", "City") and Orders ("ID",
-- "CustomerID", "Item", "Qty", "Price", "OrderDate", "StatusID"), with
-- Orders' business object. What it adds:
-- - the resource kinds Chart, Cube and "Kanban Board";
-- - "Order amounts per city", a Chart resource: a stacked pie of the orders'
--   amounts per city (its series text in ObjectProperties); a click on a
--   slice opens the city's first order;
-- - "Orders by status", a "Kanban Board" resource over Orders (its SQL, the
--   orders it shows, lets the resources tree offer "Show"), three boards
--   across, with the four Status rows of Orders below; dragging a card onto
--   another board changes the order's StatusID;
-- - "Orders cube", a Cube resource over Orders and Customers (city, item,
--   date, amount) to arrange by dragging.
-- The settings texts are literals of several lines (the INI reader takes
-- LF line ends as well as CR LF).
INSERT INTO Types (Name) VALUES ('Chart');
INSERT INTO Types (Name) VALUES ('Cube');
INSERT INTO Types (Name) VALUES ('Kanban Board');

INSERT INTO Status (Name, FullName, LinkTable) VALUES ('New', '1 New', 'Orders');
INSERT INTO Status (Name, FullName, LinkTable) VALUES ('Packed', '2 Packed', 'Orders');
INSERT INTO Status (Name, FullName, LinkTable) VALUES ('Shipped', '3 Shipped', 'Orders');
INSERT INTO Status (Name, FullName, LinkTable) VALUES ('Paid', '4 Paid', 'Orders');
UPDATE Orders SET StatusID = (SELECT MIN(ID) FROM Status WHERE LinkTable = 'Orders') WHERE StatusID IS NULL;

INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, LinkTable, TargetTable, SQLStr, Description,
  ObjectProperties) VALUES ('Order amounts per city', (SELECT MIN(ID) FROM Types WHERE Name = 'Entity'), (SELECT MIN(ID) FROM Types WHERE Name = 'Chart'), 0, 'Orders', 'Orders',
  'SELECT c.City, SUM(o.Qty * o.Price) AS Amount, MIN(o.ID) AS ID, ''Orders'' AS TableName FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID GROUP BY c.City ORDER BY c.City',
  'The orders'' amounts per city',
  '[General]
SeriesCount=1
Title=Order Amounts Per City
FooterText=
View3D=0
LegendVisible=0
AxisVisible=1
[Series0]
XAxisFieldName=City
YAxisFieldName=Amount
CalcOption=0
SeriesType=6
Title=Amount
Color=32768
ShowMarks=0
');

INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, LinkTable, TargetTable, SQLStr, Description,
  ObjectProperties) VALUES ('Orders by status', (SELECT MIN(ID) FROM Types WHERE Name = 'Entity'), (SELECT MIN(ID) FROM Types WHERE Name = 'Kanban Board'), 0, 'Orders', 'Orders',
  'SELECT ID, Item, StatusID FROM Orders', 'The orders on one board per status',
  '[KanbanPanel]
HorizontalCount=3
');

INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, LinkTable, TargetTable, SQLStr, Description)
  VALUES ('Orders cube', (SELECT MIN(ID) FROM Types WHERE Name = 'Entity'), (SELECT MIN(ID) FROM Types WHERE Name = 'Cube'), 0, 'Orders', 'Orders',
  'SELECT c.City, o.Item, o.OrderDate, o.Qty * o.Price AS Amount FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID',
  'The orders by city, item and date');

-- ---- A function and a procedure (drawn by the database modeller) ---------
CREATE FUNCTION "OrderTotal" (IN "aQty" INTEGER, IN "aPrice" DECIMAL(10,2)) RETURNS DECIMAL(12,2)
BEGIN
  RETURN "aQty" * "aPrice";
END DESCRIPTION 'The value of an order line';
CREATE PROCEDURE "CountOrders" (IN "aCustomerID" INTEGER, OUT "Result" INTEGER)
BEGIN
  DECLARE c CURSOR FOR s;
  PREPARE s FROM 'SELECT COUNT(*) FROM "Orders" WHERE "CustomerID" = ?';
  OPEN c USING "aCustomerID";
  FETCH FIRST FROM c INTO "Result";
  CLOSE c;
END;

-- ---- Scripts, forecasts and the CSV store ------------------------------------
-- The example application's scripts, forecasts and CSV store, over its
-- Orders, Customers and Resources tables:
--   * a "Rapid Entry Grid" resource over Orders whose Post script writes
--     one note per row of the grid (its "&Post" button runs it; "Edit
--     Script" opens it in the script editor);
--   * a "Pascal Script Action" resource that marks every order it walks;
--   * the Forecasts table with its period types, and AddForecasts on the
--     Orders business object (the "Insert New Forecasts Linked to this
--     Record" action);
--   * the store "CSV" (a folder Stores/CSV beside the configuration) that
--     the CSV Import Utility lists.
INSERT INTO Types (Name) VALUES ('Pascal Script Action');
INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, LinkTable, SQLStr, Description, TargetTable,
                       ObjectProperties)
  VALUES ('Order notes', (SELECT MIN(ID) FROM Types WHERE Name = 'Entity'),
          (SELECT MIN(ID) FROM Types WHERE Name = 'Rapid Entry Grid'), 0, 'Orders',
          'SELECT ID, Item FROM Orders ORDER BY ID', 'One note per order', 'Orders',
          'begin
  First;
  while not Q.Eof do
  begin
    RunSQL(''INSERT INTO Comments (LinkTable, LinkID, Memo) VALUES (''''Orders'''', '' +
      IntToStr(Q.FieldByName(''ID'').AsInteger) + '', '' + QuotedStr(''Posted: '' + Q.FieldByName(''Item'').AsString) + '')'');
    Next;
  end;
end.');
INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, LinkTable, SQLStr, Description, TargetTable,
                       ObjectProperties)
  VALUES ('Mark orders', (SELECT MIN(ID) FROM Types WHERE Name = 'Entity'),
          (SELECT MIN(ID) FROM Types WHERE Name = 'Pascal Script Action'), 0, '', 'SELECT 1',
          'Marks every order as seen', 'Orders',
          'begin
  if Confirm(''Mark every order as seen?'') then
    RunSQL(''UPDATE Orders SET Item = Item + '''' (seen)'''''');
end.');
ALTER TABLE Types ADD COLUMN Description VARCHAR(60);
INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Weekly', 'Forecasts', 'PeriodTypeID');
INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Monthly', 'Forecasts', 'PeriodTypeID');
INSERT INTO Types (Name, LinkTable, LinkField, Description) VALUES ('Fortnightly', 'Forecasts', 'PeriodTypeID', '14');
CREATE TABLE Forecasts (
  ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1),
  Name VARCHAR(40), DateStart DATE, PeriodTypeID INTEGER, "Value" FLOAT, Quantity FLOAT,
  LinkTable VARCHAR(60), LinkID INTEGER, StaffID INTEGER,
  PRIMARY KEY (ID));
CREATE STORE "CSV" AS LOCAL PATH 'Stores/CSV';

-- ---- A dashboard and a data viewer that links to it --------------------------
-- The dashboard "Sales" is every Resources row named Sales: a grid of the
-- order and a chart of its customer's orders, both linked to Orders, so an
-- Orders record's Dashboards menu opens it for that record ("[BO Orders]"
-- becomes the record's ID). The data viewer "Order Page" shows an order
-- with the link "Resource=Sales", which opens the same dashboard.

INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, LinkTable, TargetTable,
  SQLStr, Description, ObjectProperties) VALUES
  ('Sales', TypeID('Record'), TypeID('Grid'), 0, 'Orders', 'Orders',
   'SELECT ID, Item, Qty, Price, Qty * Price AS Amount FROM Orders WHERE ID = [BO Orders]',
   'The order', NULL),
  ('Sales', TypeID('Record'), TypeID('Chart'), 0, 'Orders', 'Orders',
   'SELECT O.Item, O.Qty * O.Price AS Amount FROM Orders O
 WHERE O.CustomerID = (SELECT CustomerID FROM Orders WHERE ID = [BO Orders]) ORDER BY O.ID',
   'The orders of its customer',
   '[General]
SeriesCount=1
Title=Orders of the customer
FooterText=
View3D=0
LegendVisible=0
AxisVisible=1
[Series0]
ArrowAxisFieldName=
XAxisFieldName=Item
YAxisFieldName=Amount
CalcOption=0
SeriesType=8
Title=Amount
Color=32768
ShowDataPoints=1');

INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, LinkTable, TargetTable,
  SQLStr, Description) VALUES
  ('Order Page', TypeID('Record'), TypeID('Dataviewer'), 0, 'Orders', 'Orders',
   'SELECT ID, Item, Qty, Price, ''Sales'' AS Resource FROM Orders WHERE ID = %d',
   'The order, with a link to its Sales dashboard');
