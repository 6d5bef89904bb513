-- The example application's scripts, forecasts and CSV store: run after
-- examples/application.sql on the same database. It adds, over its Orders,
-- Customers and Resources tables:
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
          'SELECT ID, Name FROM Orders ORDER BY ID', 'One note per order', 'Orders',
          'begin
  First;
  while not Q.Eof do
  begin
    RunSQL(''INSERT INTO Notes (LinkTable, LinkID, Memo) VALUES (''''Orders'''', '' +
      IntToStr(Q.FieldByName(''ID'').AsInteger) + '', '' + QuotedStr(''Posted: '' + Q.FieldByName(''Name'').AsString) + '')'');
    Next;
  end;
end.');
INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, LinkTable, SQLStr, Description, TargetTable,
                       ObjectProperties)
  VALUES ('Mark orders', (SELECT MIN(ID) FROM Types WHERE Name = 'Entity'),
          (SELECT MIN(ID) FROM Types WHERE Name = 'Pascal Script Action'), 0, '', 'SELECT 1',
          'Marks every order', 'Orders',
          'begin
  if Confirm(''Mark every order as seen?'') then
    RunSQL(''UPDATE Orders SET Name = Name + '''' (seen)'''''');
end.');
ALTER TABLE Types ADD COLUMN LinkTable VARCHAR(60);
ALTER TABLE Types ADD COLUMN LinkField VARCHAR(60);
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
