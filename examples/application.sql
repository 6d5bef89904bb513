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
  Qty INTEGER DEFAULT 1, Price DECIMAL(10,2), StatusID INTEGER,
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
