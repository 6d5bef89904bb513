-- The example application's dashboards, run after examples/application.sql:
--   ./run.sh FOLDER examples/app-dashboards.sql
-- The dashboard "Sales" is every Resources row named Sales: a grid of the
-- order and a chart of its customer's orders, both linked to Orders, so an
-- Orders record's Dashboards menu opens it for that record ("[BO Orders]"
-- becomes the record's ID). The data viewer "Order Page" shows an order
-- with the link "Resource=Sales", which opens the same dashboard.

INSERT INTO Types (Name) VALUES ('Chart');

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
