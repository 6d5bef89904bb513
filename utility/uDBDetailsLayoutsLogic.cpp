#include "utility/uDBDetailsLayoutsLogic.h"

const char16_t* const kViewColumnsSQL =
    u" SELECT    \"Name\", \"Origin\", \"Type\", \"Length\"  FROM Information.ViewColumns  WHERE ViewName = '%s' ";
const char16_t* const kViewDefinitionSQL =
    u" SELECT CreateSQL  FROM Information.Views        WHERE Name = '%s' ";
const char16_t* const kViewDependenciesSQL =
    u" SELECT \r  ParentName + ' controls ' + DependentParentName as Dependency, \r  DependentName, \r  \"Type\" \r  FROM Information.Dependencies \r WHERE (ParentName = '%:0s' \r OR DependentName = '%:0s' \r OR DependentParentName = '%:0s') \r AND NOT Type = 'Column' ";
const char16_t* const kTableIndexesSQL =
    u" SELECT \r  Name, \r  COALESCE(Type, '') + COALESCE(' (' + OwnerConstraint + ')', '') as ConstraintType, \r  CreateSQL \r FROM Information.Indexes \r WHERE TableName = '%s' \r ORDER BY Name ";
const char16_t* const kTableTriggersSQL =
    u" SELECT \"Name\", \"ActionTime\", \"ActionType\", \"Enabled\", \"Definition\" \r FROM Information.Triggers \r WHERE TableName = '%s' \r ORDER BY Name ";
const char16_t* const kTableConstraintsSQL =
    u" SELECT \"EnforcingIndex\", \"TargetTable\", \"UpdateAction\", \"DeleteAction\" \r FROM Information.Constraints \r WHERE TableName = '%s' \r ORDER BY EnforcingIndex ";
const char16_t* const kTableColumnsSQL =
    u" SELECT  \"OrdinalPos\", \"Name\", \"Description\", \"Type\", \"Length\", \"Nullable\", \r   COALESCE('Generated: ' + \"GenerateExpr\", '') + COALESCE('COMPUTED: ' + \"ComputeExpr\", '') +    COALESCE('DEFAULT: ' + \"DefaultExpr\", '') as \"GenerComptDefault\"  FROM Information.TableColumns  \r WHERE TableName = '%s' \r ORDER BY OrdinalPos ";
const char16_t* const kTableDependenciesSQL =
    u" SELECT \r  ParentName + ' controls ' + DependentParentName as Dependency, \r  DependentName, \r  \"Type\" \r  FROM Information.Dependencies \r WHERE (ParentName = '%:0s' \r OR DependentName = '%:0s' \r OR DependentParentName = '%:0s') \r AND NOT Type = 'Column' \r AND ParentType = 'Table' ";
const char16_t* const kTableDefinitionSQL =
    u" SELECT CreateSQL + #13 +   COALESCE('Published: ' +              CAST(PublishedOn as VARCHAR(20)) + #13 +            'PublishID: \"' + CAST(PublishID AS VARCHAR(50)) + '\"', 'Not Published') as CreateSQL  FROM Information.Tables        WHERE Name = '%s' ";

namespace {

std::u16string ReplaceEvery(std::u16string S, const std::u16string& From, const std::u16string& To) {
  for (size_t at = S.find(From); at != std::u16string::npos; at = S.find(From, at + To.size()))
    S.replace(at, From.size(), To);
  return S;
}

// One arrangement section: the item's place and what the built-in
// arrangement sets of it ("Kind=...\rParent=...\r...").
std::u16string Section(const std::u16string& aLayout, const std::u16string& aItem, const std::u16string& aKeys) {
  return u"[" + aLayout + u"." + aItem + u"]\r" + aKeys;
}

}  // namespace

std::u16string DetailsSQL(const std::u16string& aTemplate, const std::u16string& aObjectName) {
  const std::u16string name = ReplaceEvery(aObjectName, u"'", u"''");
  // A name holding "%s" is put in as it stands: both markers go in one pass.
  std::u16string out;
  for (size_t i = 0; i < aTemplate.size();) {
    if (aTemplate.compare(i, 4, u"%:0s") == 0) {
      out += name;
      i += 4;
    } else if (aTemplate.compare(i, 2, u"%s") == 0) {
      out += name;
      i += 2;
    } else {
      out += aTemplate[i++];
    }
  }
  return out;
}

std::u16string DetailsSectionName(const std::u16string& aIniName) { return u"DataLayout" + aIniName; }

std::u16string TableDetailsArrangement() {
  const std::u16string l = DetailsSectionName(u"TableDetailsLayout");
  // Vertically the title and the name box ...
  const std::u16string top =
      u"[" + l + u".Layout]\rVersion=1\r" +
      Section(l, u"TTableDetailsLayoutItemTitlePanel", u"Kind=Item\rParent=Root\rIndex=0\r") +
      Section(l, u"TTableDetailsLayoutItemDBObjectNameEdit", u"Kind=Item\rParent=Root\rIndex=1\r");
  // ... then a band filling the rest: the five tabs ...
  const std::u16string tabs =
      Section(l, kTableDetailsBandGroup,
              u"Kind=Group\rParent=Root\rIndex=2\rVisible=1\rShowCaption=0\rAlignHorz=3\rAlignVert=3\rDirection=1\r"
              u"Tabbed=0\rShowBorder=0\r") +
      Section(l, kTableDetailsTabsGroup,
              std::u16string(u"Kind=Group\rParent=") + kTableDetailsBandGroup +
                  u"\rIndex=0\rVisible=1\rShowCaption=0\rAlignHorz=0\rAlignVert=3\rWidth=920\rDirection=0\rSizable=1\r"
                  u"Tabbed=1\rShowBorder=1\r") +
      Section(l, u"GroupColumnsGrid",
              std::u16string(u"Kind=Group\rParent=") + kTableDetailsTabsGroup + u"\rIndex=0\rVisible=1\r") +
      Section(l, u"GroupIndexesGrid",
              std::u16string(u"Kind=Group\rParent=") + kTableDetailsTabsGroup + u"\rIndex=1\rVisible=1\r") +
      Section(l, u"GroupConstraintsGrid",
              std::u16string(u"Kind=Group\rParent=") + kTableDetailsTabsGroup + u"\rIndex=2\rVisible=1\r") +
      Section(l, u"GroupTriggersGrid",
              std::u16string(u"Kind=Group\rParent=") + kTableDetailsTabsGroup + u"\rIndex=3\rVisible=1\r") +
      Section(l, u"GroupDependenciesGrid",
              std::u16string(u"Kind=Group\rParent=") + kTableDetailsTabsGroup + u"\rIndex=4\rVisible=1\r");
  // ... a splitter and the definition, which takes the rest of the band
  // (890 wide on a full-width page; a fixed width would be a minimum and
  // push it past the edge of a narrower page).
  const std::u16string definition =
      Section(l, kTableDetailsSplitter,
              std::u16string(u"Kind=Splitter\rParent=") + kTableDetailsBandGroup + u"\rIndex=1\rVisible=1\r") +
      Section(l, u"TTableDetailsLayoutGroupSQLDefinition",
              std::u16string(u"Kind=Group\rParent=") + kTableDetailsBandGroup +
                  u"\rIndex=2\rVisible=1\rAlignHorz=3\rAlignVert=3\rWidth=0\r");
  return top + u"\r" + tabs + u"\r" + definition;
}

std::u16string FunctionsArrangement() {
  const std::u16string l = DetailsSectionName(u"FunctionsLayout");
  // Vertically the title, then a band: the lists (835 wide) on the left,
  // a splitter, the definition in the rest.
  const std::u16string lists =
      u"[" + l + u".Layout]\rVersion=1\r" +
      Section(l, u"TFunctionsLayoutItemTitlePanel", u"Kind=Item\rParent=Root\rIndex=0\r") +
      Section(l, u"TFunctionsLayoutItemDBObjectNameEdit", u"Kind=Item\rParent=Root\rIndex=1\rVisible=0\r") +
      Section(l, kFunctionsBandGroup,
              u"Kind=Group\rParent=Root\rIndex=2\rVisible=1\rShowCaption=0\rAlignHorz=3\rAlignVert=3\rDirection=1\r"
              u"Tabbed=0\rShowBorder=0\r") +
      Section(l, kFunctionsTabsGroup,
              std::u16string(u"Kind=Group\rParent=") + kFunctionsBandGroup +
                  u"\rIndex=0\rVisible=1\rShowCaption=0\rAlignHorz=0\rAlignVert=3\rWidth=835\rDirection=0\rSizable=1\r"
                  u"Tabbed=1\rShowBorder=1\r") +
      Section(l, u"GroupFunctionsList",
              std::u16string(u"Kind=Group\rParent=") + kFunctionsTabsGroup + u"\rIndex=0\rVisible=1\r") +
      Section(l, u"GroupProceduresList",
              std::u16string(u"Kind=Group\rParent=") + kFunctionsTabsGroup + u"\rIndex=1\rVisible=1\r");
  const std::u16string definition =
      Section(l, kFunctionsSplitter,
              std::u16string(u"Kind=Splitter\rParent=") + kFunctionsBandGroup + u"\rIndex=1\rVisible=1\r") +
      Section(l, u"TFunctionsLayoutGroupSQLDefinition",
              std::u16string(u"Kind=Group\rParent=") + kFunctionsBandGroup +
                  u"\rIndex=2\rVisible=1\rAlignHorz=3\rAlignVert=3\rWidth=0\r");
  return lists + u"\r" + definition;
}

std::u16string DatabaseArrangement() {
  const std::u16string l = DetailsSectionName(u"DatabaseLayout");
  // Vertically the title, the name box (hidden) and the definition.
  const std::u16string head = u"[" + l + u".Layout]\rVersion=1\r";
  const std::u16string top = Section(l, u"TDatabaseLayoutItemTitlePanel", u"Kind=Item\rParent=Root\rIndex=0\r") +
                             Section(l, u"TDatabaseLayoutItemDBObjectNameEdit",
                                     u"Kind=Item\rParent=Root\rIndex=1\rVisible=0\r");
  const std::u16string definition =
      Section(l, u"TDatabaseLayoutGroupSQLDefinition", u"Kind=Group\rParent=Root\rIndex=2\rVisible=1\r");
  return head + u"\r" + top + u"\r" + definition;
}
