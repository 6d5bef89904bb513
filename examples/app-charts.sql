-- The example application's chart, kanban board and cube, run after
-- examples/application.sql on the same database:
--   ./run.sh FOLDER examples/app-charts.sql
-- It takes from that script: the framework tables Types, Resources, Status
-- and BusinessObjects (with DisplayScript), the routine TypeID(name), and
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
-- The chart series text keeps its lines in one literal: "\r" is not SQL,
-- so the lines are joined with CR LF by the engine's CHR function.
INSERT INTO Types (Name) VALUES ('Chart');
INSERT INTO Types (Name) VALUES ('Cube');
INSERT INTO Types (Name) VALUES ('Kanban Board');

INSERT INTO Status (Name, FullName, LinkTable) VALUES ('New', '1 New', 'Orders');
INSERT INTO Status (Name, FullName, LinkTable) VALUES ('Packed', '2 Packed', 'Orders');
INSERT INTO Status (Name, FullName, LinkTable) VALUES ('Shipped', '3 Shipped', 'Orders');
INSERT INTO Status (Name, FullName, LinkTable) VALUES ('Paid', '4 Paid', 'Orders');
UPDATE Orders SET StatusID = (SELECT MIN(ID) FROM Status WHERE LinkTable = 'Orders') WHERE StatusID IS NULL;

INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, LinkTable, TargetTable, SQLStr, Description,
  ObjectProperties) VALUES ('Order amounts per city', TypeID('Entity'), TypeID('Chart'), 0, 'Orders', 'Orders',
  'SELECT c.City, SUM(o.Amount) AS Amount, MIN(o.ID) AS ID, ''Orders'' AS TableName FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomersID GROUP BY c.City ORDER BY c.City',
  'The orders'' amounts per city',
  '[General]' + CHR(13) + CHR(10) + 'SeriesCount=1' + CHR(13) + CHR(10) + 'Title=Order Amounts Per City' + CHR(13) +
  CHR(10) + 'FooterText=' + CHR(13) + CHR(10) + 'View3D=0' + CHR(13) + CHR(10) + 'LegendVisible=0' + CHR(13) +
  CHR(10) + 'AxisVisible=1' + CHR(13) + CHR(10) + '[Series0]' + CHR(13) + CHR(10) + 'XAxisFieldName=City' +
  CHR(13) + CHR(10) + 'YAxisFieldName=Amount' + CHR(13) + CHR(10) + 'CalcOption=0' + CHR(13) + CHR(10) +
  'SeriesType=6' + CHR(13) + CHR(10) + 'Title=Amount' + CHR(13) + CHR(10) + 'Color=32768' + CHR(13) + CHR(10) +
  'ShowMarks=0' + CHR(13) + CHR(10));

INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, LinkTable, TargetTable, SQLStr, Description,
  ObjectProperties) VALUES ('Orders by status', TypeID('Entity'), TypeID('Kanban Board'), 0, 'Orders', 'Orders',
  '', 'The orders on one board per status',
  '[KanbanPanel]' + CHR(13) + CHR(10) + 'HorizontalCount=3' + CHR(13) + CHR(10));

INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, LinkTable, TargetTable, SQLStr, Description)
  VALUES ('Orders cube', TypeID('Entity'), TypeID('Cube'), 0, 'Orders', 'Orders',
  'SELECT c.City, o.Item, o.OrderDate, o.Amount FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomersID',
  'The orders by city, item and date');
