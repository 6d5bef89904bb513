-- The example application's chart, kanban board and cube, run after
-- examples/application.sql on the same database:
--   ./run.sh FOLDER examples/app-charts.sql
-- It takes from that script: the framework tables Types, Resources, Status
-- and BusinessObjects (with DisplayScript), the location type "Entity", and
-- the tables Customers ("ID", "Name", "City") and Orders ("ID",
-- "CustomersID", "Item", "Amount", "OrderDate", "StatusID"), with Orders'
-- business object. What it adds:
-- - the resource kinds Chart, Cube and "Kanban Board";
-- - "Order amounts per city", a Chart resource: a stacked pie of the orders'
--   amounts per city (its series text in ObjectProperties); a click on a
--   slice opens the city's first order;
-- - "Orders by status", a "Kanban Board" resource over Orders, three boards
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
  'SELECT c.City, SUM(o.Amount) AS Amount, MIN(o.ID) AS ID, ''Orders'' AS TableName FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomersID GROUP BY c.City ORDER BY c.City',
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
  '', 'The orders on one board per status',
  '[KanbanPanel]
HorizontalCount=3
');

INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, LinkTable, TargetTable, SQLStr, Description)
  VALUES ('Orders cube', (SELECT MIN(ID) FROM Types WHERE Name = 'Entity'), (SELECT MIN(ID) FROM Types WHERE Name = 'Cube'), 0, 'Orders', 'Orders',
  'SELECT c.City, o.Item, o.OrderDate, o.Amount FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomersID',
  'The orders by city, item and date');
