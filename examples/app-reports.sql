-- The example application's reports, run after examples/application.sql
-- (which makes the framework tables with their Types rows and the Customers
-- and Orders business objects): the report "Sales Summary" over the Orders
-- rows, shown from the Resources tree ("&Show Report") and from an Orders
-- record's Reports item, and the "Save PDF" resource that writes the same
-- report to a PDF file the user names. The templates are the report
-- engine's XML (platform/report/README.md): a title, one cross-tab of every
-- column of Orders, and the page number.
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
