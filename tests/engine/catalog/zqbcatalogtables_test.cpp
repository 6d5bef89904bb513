// Stored tables: the CREATE and DROP texts of definitions parsed by the real
// parser, the hidden row column and primary key, the setters' rounding, the
// validation limits, the record at its version gates, the lock space, the
// foreign-key dependency order, and the checksum, alter states and ALTER
// text of table comparisons.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbusers.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbbuilder.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbvalidate.h"
#include "engine/values/zqbdatatype.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"

namespace zqbcatalogtest {
namespace {

std::u16string U16(const std::string& Text) { return zqbpl::Utf8ToUtf16(Text); }

// The text a CREATE TABLE statement is parsed from.
class TDefinitionText : public TZQBCompiledExpr {
 public:
  std::u16string GetTypeName() const override { return u"statement"; }
  // Create runs the session's parser on this object directly, so the object only has to carry the
  // text and no parse of its own is needed.
  TZQBTokenPtr Parse() override { return nullptr; }
};

// The constant text of an operand ('' for nil), without a literal's quotes.
std::u16string Operand(const TZQBExprToken* Token) {
  // One pair of quotes is taken off, and only when both ends have one and the text has at least
  // two characters. Thus 'a=1' becomes a=1, '' becomes empty, a lone quote stays, and numbers pass
  // through unchanged.
  if (Token == nullptr) return {};
  std::u16string text = Token->TokenConstant;
  if (text.size() >= 2 && text.front() == u'\'' && text.back() == u'\'')
    text = text.substr(1, text.size() - 2);
  return text;
}

int32_t Number(const TZQBExprToken* Token) { return StringToInteger(Operand(Token)); }

// A missing clause and a written one differ: null gives no action, while an operator outside the
// three named ones reads as restrict. ON UPDATE RESTRICT without ON DELETE therefore renders as
// "ON UPDATE RESTRICT ON DELETE NO ACTION".
int32_t ActionOf(const TZQBExprToken* Token) {
  if (Token == nullptr) return ZQBActionNoAction;
  switch (Token->TokenOperator) {
    case toCASCADE:
      return ZQBActionCascade;
    case toSETNULL:
      return ZQBActionSetNull;
    case toSETDEFAULT:
      return ZQBActionSetDefault;
    default:
      return ZQBActionRestrict;
  }
}

// One configuration with the real parser, validater and builder, a
// catalogue and its Default schema; CREATE TABLE texts become tables of the
// schema the way the statement layer makes them.
struct TTableWorld : TSessionConfig {
  // The base part has already given Config its parser, validater and builder when the schema is
  // made here. The modified mark is cleared last, because the steps before it may set it and the
  // tests start from an unmarked catalogue.
  explicit TTableWorld(int32_t CharacterSet = 1) : TSessionConfig(CharacterSet) {
    Catalog.SetVersion(ZQBCurrentConfigVersion);
    Schema = std::make_unique<TZQBSchema>(&Config, &Catalog);
    Schema->SetName(u"Default");
    Catalog.SetModified(false);
  }

  TZQBBaseTables* Tables() const { return Schema->Tables(); }

  // A new, unattached table of the schema with its row column.
  TZQBBaseTable* NewTable(const std::u16string& Name) {
    // The table belongs to the caller until it is added to the schema. The row column is created
    // at once so that it takes position 0, where the tests look for it, before a definition adds
    // its own columns.
    auto* table = static_cast<TZQBBaseTable*>(
        static_cast<TZQBConfigObjects*>(Tables())->GetNewObject());
    table->SetName(Name);
    table->CreateSystemColumns();
    return table;
  }

  // Parses Text (one CREATE TABLE statement) and builds the table; the
  // table is added to the schema and gets its checksum, as CREATE TABLE
  // does. A refused definition leaves the schema without it.
  TZQBBaseTable* Create(const std::u16string& Text) {
    TDefinitionText text;
    text.SetExpression(Text);
    Parser.Initialize(&text);
    TZQBTokenPtr tree = Parser.ParseStatement({});
    // The pointer owns the table until Add has returned. An exception from Fill, from the key
    // check or from Add therefore frees the table, and release is called only once the schema
    // holds it.
    std::unique_ptr<TZQBBaseTable> table(NewTable(tree->Argument(0)->Name));
    Fill(table.get(), tree.get());
    // Must follow Fill, since only then is it known whether the definition brought a primary key.
    // Table t (a INTEGER) gets the hidden one here, while a table with its own pk keeps just that.
    table->CheckForPrimaryKeyConstraint();
    Tables()->Add(table.get());
    TZQBBaseTable* added = table.release();
    // Taken last, when columns, indexes and sizes are complete. The stored value is not kept up to
    // date by later changes, so the checksum tests compare it with a fresh GetCRC32.
    added->SetCheckSum();
    return added;
  }

  TZQBBaseTable* Find(const std::u16string& Name) const {
    return static_cast<TZQBBaseTable*>(
        static_cast<TZQBConfigObjects*>(Tables())->FindByName(Name, true));
  }

  // Copies a parsed CREATE TABLE tree into Table. Argument 3 holds the columns and constraints,
  // and arguments 4 to 16 hold the optional property clauses by position. An absent clause is null
  // and leaves the table's default in place. A change in the parser's argument order has to be
  // followed here.
  void Fill(TZQBBaseTable* Table, TZQBExprToken* Tree) {
    TZQBExprToken* items = Tree->Argument(3);
    // Columns go in on a pass of their own, so that a constraint can name any column of the
    // statement, wherever it stands in the text.
    for (int32_t i = 0; items != nullptr && i < items->NumArguments(); ++i) {
      TZQBExprToken* item = items->Argument(i)->Argument(0);
      if (item->TokenType == ttCONSTRAINT) continue;
      AddColumn(Table, item);
    }
    // The second pass takes the table's constraints and also those written behind a column. The
    // latter come with their column's token, because they have no column list of their own.
    for (int32_t i = 0; items != nullptr && i < items->NumArguments(); ++i) {
      TZQBExprToken* item = items->Argument(i)->Argument(0);
      if (item->TokenType == ttCONSTRAINT) AddConstraint(Table, item, nullptr);
      if (item->TokenType == ttCOLUMN && item->Argument(4) != nullptr)
        for (int32_t c = 0; c < item->Argument(4)->NumArguments(); ++c)
          AddConstraint(Table, item->Argument(4)->Argument(c), item);
    }
    if (Tree->Argument(4)) Table->SetDescription(Operand(Tree->Argument(4)));
    if (Tree->Argument(5)) {
      // The version is kept as a whole number with four implied decimals: VERSION 2.5 is stored as
      // 25000 and rendered as 2.50.
      int64_t version = 0;
      TryTextToCurrency(Operand(Tree->Argument(5)), version);
      Table->SetUserVersion(version);
    }
    // A clause that is present turns the flag on unless its constant is FALSE, so READONLY and
    // READWRITE share one argument.
    if (Tree->Argument(6)) Table->SetReadOnly(Tree->Argument(6)->TokenConstant != u"FALSE");
    if (Tree->Argument(7)) Table->SetEncrypted(Tree->Argument(7)->TokenConstant != u"FALSE");
    // These sizes pass through the setters, which round up and raise to a minimum. A size that
    // validation would refuse cannot be produced this way, which is why the validation test
    // patches saved bytes instead.
    if (Tree->Argument(8)) Table->SetIndexPageSize(Number(Tree->Argument(8)));
    if (Tree->Argument(9)) Table->SetBlobBlockSize(Number(Tree->Argument(9)));
    if (Tree->Argument(10)) Table->SetPublishBlockSize(Number(Tree->Argument(10)));
    if (Tree->Argument(11)) Table->SetPublishCompression(Number(Tree->Argument(11)));
    if (Tree->Argument(12)) Table->SetMaxRowBufferSize(Number(Tree->Argument(12)));
    if (Tree->Argument(13)) Table->SetMaxIndexBufferSize(Number(Tree->Argument(13)));
    if (Tree->Argument(14)) Table->SetMaxBlobBufferSize(Number(Tree->Argument(14)));
    if (Tree->Argument(15)) Table->SetMaxPublishBufferSize(Number(Tree->Argument(15)));
    if (Tree->Argument(16)) Table->SetAttributes(Operand(Tree->Argument(16)));
  }

  void AddColumn(TZQBBaseTable* Table, TZQBExprToken* Definition) {
    auto* column = static_cast<TZQBColumn*>(Table->Columns()->GetNewObject());
    column->SetName(Definition->Name);
    const TZQBExprToken* type = Definition->Argument(0);
    column->SetDataType(type->DataType());
    column->SetSubType(type->SubType());
    // The type's arguments mean different things: for a decimal only the second one, the scale, is
    // read, while other types give their length first. VARCHAR(20) thus gets length 20.
    if (type->DataType() == ZQB_DT_DECIMAL) {
      if (type->NumArguments() > 1 && type->Argument(1)) column->SetScale(Number(type->Argument(1)));
    } else if (type->NumArguments() > 0 && type->Argument(0)) {
      column->SetLength(Number(type->Argument(0)));
    }
    if (Definition->Argument(3) != nullptr) column->SetRequired(true);
    if (Definition->Argument(5) != nullptr) column->SetDescription(Operand(Definition->Argument(5)));
    try {
      // Until Add succeeds the column belongs to this method, so a refusal frees it before the
      // error goes on. The layout is updated outside the try, where the column is already the
      // table's and must not be deleted.
      Table->Columns()->Add(column);
    } catch (...) {
      delete column;
      throw;
    }
    Table->Columns()->UpdateLayout();
  }

  // A constraint (and, for a key, its enforcing index); Column is the
  // column of an inline constraint.
  void AddConstraint(TZQBBaseTable* Table, TZQBExprToken* Definition, TZQBExprToken* Column) {
    auto* constraint = static_cast<TZQBConstraint*>(Table->Constraints()->GetNewObject());
    // Check is the starting value, so a definition whose operator is none of the three below is
    // treated as a check constraint.
    int32_t type = ZQBConstraintCheck;
    if (Definition->TokenOperator == toPRIMARYKEY) type = ZQBConstraintPrimaryKey;
    if (Definition->TokenOperator == toUNIQUE) type = ZQBConstraintUnique;
    if (Definition->TokenOperator == toFOREIGNKEY) type = ZQBConstraintForeignKey;
    std::vector<TZQBColumn*> columns;
    try {
      constraint->SetConstraintType(type);
      constraint->SetName(Definition->Name);
      // A key names its columns in argument 0. An inline constraint has no such list and takes the
      // column it is written behind. For a check the list is not read, so a check on the table
      // level ends up with no columns.
      if (Definition->Argument(0) != nullptr && type != ZQBConstraintCheck) {
        for (int32_t i = 0; i < Definition->Argument(0)->NumArguments(); ++i)
          columns.push_back(
              Table->Columns()->FindColumn(Definition->Argument(0)->Argument(i)->Name, true));
      } else if (Column != nullptr) {
        columns.push_back(Table->Columns()->FindColumn(Column->Name, true));
      }
      for (TZQBColumn* column : columns) constraint->ConstraintColumns()->AddColumn(column);
      if (type == ZQBConstraintForeignKey) {
        const std::u16string targetName = Definition->Argument(1)->Name;
        // A table that refers to itself is not yet in the schema while it is being filled, so Find
        // could not return it. The name is therefore compared with the table in hand first,
        // ignoring case.
        TZQBBaseTable* target = EqualsIgnoreCase(targetName, Table->Name()) ? Table : Find(targetName);
        constraint->SetTargetTable(target);
        TZQBExprToken* targetColumns = Definition->Argument(2);
        for (int32_t i = 0; i < targetColumns->NumArguments(); ++i)
          constraint->TargetTableColumns()->AddColumn(
              target->Columns()->FindColumn(targetColumns->Argument(i)->Name, true));
        // The target columns must be complete before the matching key is looked up. Constraints
        // join in the order of the text, so in a self-reference the key has to be written before
        // the foreign key that uses it.
        constraint->SetTargetTableConstraint(
            target->GetConstraintForColumns(constraint->TargetTableColumns()));
        constraint->SetUpdateAction(ActionOf(Definition->Argument(3)));
        constraint->SetDeleteAction(ActionOf(Definition->Argument(4)));
      }
      if (type == ZQBConstraintCheck)
        constraint->CheckExpr()->SetExpression(Definition->TokenConstant);
      // The argument count is checked first because not every constraint token carries seven
      // arguments.
      if (Definition->NumArguments() > 6 && Definition->Argument(6) != nullptr)
        constraint->SetDescription(Operand(Definition->Argument(6)));
      Table->Constraints()->Add(constraint);
    } catch (...) {
      delete constraint;
      throw;
    }
    // Done after Add and outside the try: the constraint is now the table's, so the delete above
    // must no longer reach it. The entry lets the referenced key know which foreign keys point at
    // it.
    if (type == ZQBConstraintForeignKey)
      constraint->GetTargetTableConstraint()->SourceConstraints()->AddSourceConstraint(Table,
                                                                                     constraint);
    if (type == ZQBConstraintCheck) return;
    // A key gets an index of the same name over the same columns. It is made only now because it
    // records the ID of the constraint that owns it, and the constraint in turn is pointed at it
    // at the end.
    auto* index = static_cast<TZQBIndex*>(Table->Indexes()->GetNewObject());
    index->SetName(constraint->Name());
    // The constraint's type number is used directly as the index type, so the two groups of
    // constants have to agree for primary, unique and foreign keys.
    index->SetIndexType(type);
    index->SetOwnerConstraintID(constraint->ID());
    try {
      for (TZQBColumn* column : columns) index->IndexColumns()->AddColumn(column);
      Table->Indexes()->Add(index);
    } catch (...) {
      delete index;
      throw;
    }
    constraint->SetEnforcingIndex(index);
  }

  // Adds a plain index over the named columns.
  TZQBIndex* AddIndex(TZQBBaseTable* Table, const std::u16string& Name,
                      std::initializer_list<const char16_t*> Columns, int32_t Type = ZQBIndexPlain) {
    // Works on Table alone and uses nothing of the world, so a table of another world may be
    // passed. A refused index is deleted and the error goes on, which leaves the table's index
    // list as it was.
    auto* index = static_cast<TZQBIndex*>(Table->Indexes()->GetNewObject());
    index->SetName(Name);
    index->SetIndexType(Type);
    try {
      for (const char16_t* column : Columns)
        index->IndexColumns()->AddColumn(Table->Columns()->FindColumn(column, true));
      Table->Indexes()->Add(index);
    } catch (...) {
      delete index;
      throw;
    }
    return index;
  }

  // Must stay above Schema. Members are destroyed in reverse order, so the schema goes first, then
  // the catalogue it points to, and the inherited Config after both.
  TZQBCatalog Catalog{&Config};
  std::unique_ptr<TZQBSchema> Schema;
};

// The lines a new Unicode table's properties render with their defaults.
const std::u16string kDefaultProperties =
    u"VERSION 1.00\r\nREADWRITE\r\nUNENCRYPTED\r\nINDEX PAGE SIZE 8192\r\nBLOB BLOCK SIZE 1024"
    u"\r\nPUBLISH BLOCK SIZE 1024\r\nPUBLISH COMPRESSION 0\r\nMAX ROW BUFFER SIZE 32768"
    u"\r\nMAX INDEX BUFFER SIZE 65536\r\nMAX BLOB BUFFER SIZE 32768\r\nMAX PUBLISH BUFFER SIZE 32768";

// ---- CREATE and DROP text ---------------------------------------------------------------------

TEST(Table, CreateTextOfParsedDefinitions) {
  // The expected text is the normal form and not an echo of the definition: names become quoted,
  // 'Orders  ' loses its trailing blanks, 2.5 becomes 2.50, a VARCHAR gains its collation, and
  // properties left out appear with their defaults.
  struct TCase {
    const char* Definition;
    std::u16string Expected;
  };
  const TCase cases[] = {
      {"CREATE TABLE \"t\" (a INTEGER, b VARCHAR(20) NOT NULL)",
       u"CREATE TABLE \"t\"\r\n(\r\n\"a\" INTEGER,\r\n\"b\" VARCHAR(20) COLLATE \"ANSI\" NOT NULL\r\n)"
       u"\r\n" +
           kDefaultProperties},
      {"CREATE TABLE t (a INTEGER, CONSTRAINT pk PRIMARY KEY (a))",
       u"CREATE TABLE \"t\"\r\n(\r\n\"a\" INTEGER,\r\nCONSTRAINT \"pk\" PRIMARY KEY (\"a\")\r\n)"
       u"\r\n" +
           kDefaultProperties},
      {"CREATE TABLE t (a INTEGER) DESCRIPTION 'Orders  ' VERSION 2.5 READONLY ENCRYPTED "
       "INDEX PAGE SIZE 4096 BLOB BLOCK SIZE 512 PUBLISH BLOCK SIZE 256 PUBLISH COMPRESSION 6 "
       "MAX ROW BUFFER SIZE 8192 MAX INDEX BUFFER SIZE 16384 MAX BLOB BUFFER SIZE 4096 "
       "MAX PUBLISH BUFFER SIZE 4096 ATTRIBUTES 'a=1'",
       u"CREATE TABLE \"t\"\r\n(\r\n\"a\" INTEGER\r\n)\r\nDESCRIPTION 'Orders'\r\nVERSION 2.50"
       u"\r\nREADONLY\r\nENCRYPTED\r\nINDEX PAGE SIZE 4096\r\nBLOB BLOCK SIZE 512\r\nPUBLISH BLOCK "
       u"SIZE 256\r\nPUBLISH COMPRESSION 6\r\nMAX ROW BUFFER SIZE 8192\r\nMAX INDEX BUFFER SIZE "
       u"16384\r\nMAX BLOB BUFFER SIZE 4096\r\nMAX PUBLISH BUFFER SIZE 4096\r\nATTRIBUTES 'a=1'"},
      {"CREATE TABLE \"Order Lines\" (\"a b\" INTEGER) DESCRIPTION 'it''s'",
       u"CREATE TABLE \"Order Lines\"\r\n(\r\n\"a b\" INTEGER\r\n)\r\nDESCRIPTION 'it''s'\r\n" +
           kDefaultProperties},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Definition);
    // Each definition gets a world of its own, because several of them create a table named t and
    // a second one would be refused in the same schema.
    TTableWorld world;
    TZQBBaseTable* table = world.Create(U16(c.Definition));
    EXPECT_EQ(U8(table->GetCreateSQL(true, false, false)), U8(c.Expected));
  }
}

TEST(Table, ForeignKeyLinesAndDropTexts) {
  TTableWorld world;
  // The referenced table has to exist first, since the foreign key looks up its table, its columns
  // and its key while the child is being built.
  world.Create(u"CREATE TABLE p (k INTEGER, CONSTRAINT pk PRIMARY KEY (k))");
  TZQBBaseTable* child = world.Create(
      u"CREATE TABLE c (k INTEGER, r INTEGER, CONSTRAINT fk FOREIGN KEY (r) REFERENCES p (k) ON "
      u"UPDATE RESTRICT)");
  EXPECT_EQ(U8(child->GetCreateSQL(true, false, false)),
            U8(u"CREATE TABLE \"c\"\r\n(\r\n\"k\" INTEGER,\r\n\"r\" INTEGER,\r\nCONSTRAINT \"fk\" "
               u"FOREIGN KEY (\"r\") REFERENCES \"p\" (\"k\")\r\n   ON UPDATE RESTRICT ON DELETE NO "
               u"ACTION\r\n)\r\n" +
               kDefaultProperties));
  EXPECT_EQ(U8(child->GetDropSQL(true, false)), "DROP TABLE \"c\"");
  // Added after the comparison above, so the expected CREATE text needs no regard for it. The
  // table's name appears in the index's DROP text because an index is dropped from its table.
  TZQBIndex* index = world.AddIndex(child, u"byR", {u"r"});
  EXPECT_EQ(U8(index->GetDropSQL(false, false)), "DROP INDEX \"byR\" FROM \"c\"");
  // No mutual dependency: no ALTER TABLE before the drop or after the create.
  EXPECT_EQ(U8(child->GetPostCreateSQL()), "");
  EXPECT_EQ(U8(child->GetPreDropSQL()), "");
}

TEST(Table, HiddenRowColumnAndPrimaryKeyAreNeverRendered) {
  TTableWorld world;
  TZQBBaseTable* table = world.Create(u"CREATE TABLE t (a INTEGER)");
  // The count is 2 for a definition with one column: the row column at 0 and a at 1.
  ASSERT_EQ(table->Columns()->Count(), 2);
  TZQBColumn* rowID = table->Columns()->GetColumn(0);
  EXPECT_EQ(U8(rowID->TZQBConfigObject::Name()), "__RowID");
  EXPECT_TRUE(rowID->TZQBConfigObject::Hidden());
  EXPECT_EQ(rowID->DataType(), ZQB_DT_INTEGER);

  ASSERT_EQ(table->Constraints()->Count(), 1);
  TZQBConstraint* key = table->Constraints()->GetConstraint(0);
  EXPECT_EQ(U8(key->Name()), "__PrimaryKey");
  EXPECT_TRUE(key->Hidden());
  EXPECT_EQ(key->ConstraintType(), ZQBConstraintPrimaryKey);
  // The hidden key covers just the hidden row column. The assertions before each access keep a
  // missing member from being read when an expectation fails.
  ASSERT_EQ(key->ConstraintColumns()->Count(), 1);
  EXPECT_EQ(key->ConstraintColumns()->GetConstraintColumn(0)->ColumnID(),
            rowID->TZQBConfigObject::ID());
  ASSERT_EQ(table->Indexes()->Count(), 1);
  TZQBIndex* index = table->Indexes()->GetIndex(0);
  EXPECT_EQ(U8(index->Name()), "__PrimaryKey");
  EXPECT_TRUE(index->Hidden());
  EXPECT_EQ(index->IndexType(), ZQBIndexPrimaryKey);
  EXPECT_EQ(index->OwnerConstraintID(), key->ID());
  EXPECT_EQ(key->GetEnforcingIndex(), index);

  const std::u16string text = table->GetCreateSQL(true, false, false);
  EXPECT_EQ(text.find(u"__RowID"), std::u16string::npos);
  EXPECT_EQ(text.find(u"__PrimaryKey"), std::u16string::npos);
  // Column a has to be the last entry between the brackets. A comma after INTEGER would mean that
  // the skipped key had still been counted when the separators were written.
  EXPECT_EQ(text.find(u"INTEGER,"), std::u16string::npos);

  // A table with its own primary key gets none; removing the hidden one
  // takes its index too.
  TZQBBaseTable* keyed = world.Create(u"CREATE TABLE k (a INTEGER, CONSTRAINT pk PRIMARY KEY (a))");
  EXPECT_EQ(keyed->Constraints()->Count(), 1);
  EXPECT_FALSE(keyed->RemoveSystemConstraint(false));
  EXPECT_TRUE(table->RemoveSystemConstraint(false));
  EXPECT_EQ(table->Constraints()->Count(), 0);
  EXPECT_EQ(table->Indexes()->Count(), 0);
}

TEST(Table, TypeNamesAndPrivileges) {
  TTableWorld world;
  TZQBBaseTable* table = world.Create(u"CREATE TABLE t (a INTEGER)");
  EXPECT_EQ(U8(table->GetTypeName()), "table");
  // This table is never added to the schema, so the pointer frees it at the end of the test.
  std::unique_ptr<TZQBBaseTable> temporary(world.NewTable(u"tmp"));
  temporary->SetTemporary(true);
  EXPECT_EQ(U8(temporary->GetTypeName()), "temporary table");
  // The temporary flag stays set here, so the maintenance flag outranks it: the copy reports
  // itself as the table it stands for.
  temporary->SetMaintenance(true);
  EXPECT_EQ(U8(temporary->GetTypeName()), "table");
  // A maintenance copy's name is not checked as an identifier.
  EXPECT_FALSE(temporary->GetNameValidation());
}

// ---- Setters ------------------------------------------------------------------------------------

TEST(Table, SettersRoundAndRaiseToTheirMinimum) {
  TTableWorld world;
  TZQBBaseTable* table = world.Create(u"CREATE TABLE t (a INTEGER)");
  world.Catalog.SetModified(false);
  // Buffer sizes are only raised to their minimum, 100 to 8192 here and 4095 to 4096 below. Block
  // and page sizes go up to the next multiple of 8, for example 1001 to 1008, 4100 to 4104 and 129
  // to 136.
  table->SetMaxIndexBufferSize(100);
  EXPECT_EQ(table->MaxIndexBufferSize(), 8192);
  EXPECT_TRUE(world.Catalog.Modified());
  table->SetMaxRowBufferSize(1);
  table->SetMaxBlobBufferSize(4095);
  table->SetMaxPublishBufferSize(0);
  EXPECT_EQ(table->MaxRowBufferSize(), 4096);
  EXPECT_EQ(table->MaxBlobBufferSize(), 4096);
  EXPECT_EQ(table->MaxPublishBufferSize(), 4096);
  table->SetBlobBlockSize(1001);
  EXPECT_EQ(table->BlobBlockSize(), 1008);
  table->SetIndexPageSize(4100);
  EXPECT_EQ(table->IndexPageSize(), 4104);
  table->SetPublishBlockSize(129);
  EXPECT_EQ(table->PublishBlockSize(), 136);
  // The comparison is made before rounding: 4100 again stores 4104 and
  // still marks the table modified; the stored value itself marks nothing.
  world.Catalog.SetModified(false);
  table->SetIndexPageSize(4100);
  EXPECT_EQ(table->IndexPageSize(), 4104);
  EXPECT_TRUE(world.Catalog.Modified());
  world.Catalog.SetModified(false);
  table->SetIndexPageSize(4104);
  EXPECT_FALSE(world.Catalog.Modified());

  // Publishing sets a time and an ID together, a reset replaces only the ID, and ending it clears
  // both. An unpublished table therefore saves an empty ID, on which the tail offsets below
  // depend.
  table->SetIsPublished(true);
  EXPECT_TRUE(table->IsPublished());
  EXPECT_NE(table->PublishedOn(), 0);
  EXPECT_EQ(table->PublishID().size(), 38u);
  const std::u16string id = table->PublishID();
  const int64_t on = table->PublishedOn();
  table->ResetPublishID();
  EXPECT_NE(table->PublishID(), id);
  EXPECT_EQ(table->PublishedOn(), on);
  table->SetIsPublished(false);
  EXPECT_EQ(table->PublishedOn(), 0);
  EXPECT_TRUE(table->PublishID().empty());
}

// ---- Validation ---------------------------------------------------------------------------------

// A saved stored table without constraints ends with these fields; the
// offsets count back from the record's end (PublishID empty).
enum TTail : int32_t {
  // Each value is the distance from the end of the record to the first byte of the field. Behind
  // the 4 bytes of the compression lie 17 more: the published flag with 1, the time with 8, the
  // length of the empty ID with 4 and the publish type with 4, which gives 21. A field added to
  // the tail shifts all entries in front of it.
  kRowsetRowSize = 57,
  kIndexPageSize = 53,
  kBlobBlockSize = 49,
  kPublishBlockSize = 45,
  // The step to the publish block size is 8 and not 4, because the empty constraint list is stored
  // between the two and takes 4 bytes for its count. A table with constraints would move the three
  // entries above.
  kMaxRowBufferSize = 37,
  kMaxIndexBufferSize = 33,
  kMaxBlobBufferSize = 29,
  kMaxPublishBufferSize = 25,
  kPublishCompression = 21,
};

// Table saved, one tail field patched, loaded into a new table.
std::unique_ptr<TZQBBaseTable> Patched(TTableWorld& World, TZQBBaseTable* Table, int32_t FromEnd,
                                       int32_t Value) {
  // Goes through the record because the setters would round or raise the value before validation
  // could see it.
  TBytes bytes = SavedBytes(*Table);
  const size_t at = bytes.size() - size_t(FromEnd);
  // Overwrites four bytes with the lowest first, the order in which the stream stores integers.
  // 2040, for instance, is written as F8 07 00 00.
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(uint32_t(Value) >> (8 * i));
  std::unique_ptr<TZQBBaseTable> loaded(World.NewTable(u"x"));
  TZQBMemoryStream stream(1);
  FillStream(stream, bytes);
  loaded->Load(stream);
  // The whole record must be used up. A patch that hit a count or a length instead of a plain size
  // would be likely to throw the reading off and show here.
  EXPECT_EQ(stream.Position(), stream.Size());
  return loaded;
}

TEST(Table, ValidationRefusesJustPastEachLimitAndPassesAtIt) {
  struct TCase {
    int32_t Field, Passing, Failing;
    const char* Message;
  };
  // The failing values break one rule at a time: 2040 is a multiple of 8 and only too small, while
  // 2052 is large enough and only uneven. That way each message is tied to its own check.
  const TCase cases[] = {
      {kIndexPageSize, 2048, 2040, "The index page size is below the minimum of 2048"},
      {kIndexPageSize, 2056, 2052, "The index page size must be a multiple of 8"},
      {kBlobBlockSize, 128, 120, "The BLOB block size is below the minimum of 128"},
      {kBlobBlockSize, 1008, 1001, "The BLOB block size must be a multiple of 8"},
      {kPublishBlockSize, 128, 120,
       "The published updates log block size is below the minimum of 128"},
      {kPublishBlockSize, 136, 130, "The published updates log block size must be a multiple of 8"},
      {kMaxRowBufferSize, 4096, 4095, "The row buffer size is below the minimum of 4096"},
      {kMaxIndexBufferSize, 8192, 8191, "The index buffer size is below the minimum of 8192"},
      {kMaxBlobBufferSize, 4096, 4095, "The BLOB buffer size is below the minimum of 4096"},
      {kMaxPublishBufferSize, 4096, 4095,
       "The published updates log buffer size is below the minimum of 4096"},
      {kPublishCompression, 9, 10, "The compression 10 is invalid"},
      {kPublishCompression, 0, -1, "The compression -1 is invalid"},
  };
  TTableWorld world;
  // NewTable is used and not Create, because Create would add the hidden primary key and with it a
  // constraint, and the tail offsets hold only for a table without any.
  TZQBBaseTable* table = world.NewTable(u"t");
  std::unique_ptr<TZQBBaseTable> owner(table);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    std::unique_ptr<TZQBBaseTable> passing = Patched(world, table, c.Field, c.Passing);
    EXPECT_EQ(ErrorCodeOf([&] { passing->Validate(); }), 0);
    std::unique_ptr<TZQBBaseTable> failing = Patched(world, table, c.Field, c.Failing);
    // Cleared after the table was built and loaded, so that the last check of the loop concerns
    // only what the refused Validate did.
    world.Catalog.SetModified(false);
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { failing->Validate(); }, &message), 100);
    EXPECT_NE(U8(message).find(c.Message), std::string::npos) << U8(message);
    EXPECT_FALSE(world.Catalog.Modified());
  }
  // Loading keeps an unrounded size.
  EXPECT_EQ(Patched(world, table, kBlobBlockSize, 1001)->BlobBlockSize(), 1001);
}

TEST(Table, RefusedDefinitionsLeaveTheSchemaAsItWas) {
  TTableWorld world;
  world.Create(u"CREATE TABLE t (a INTEGER, b BLOB)");
  TZQBBaseTable* table = world.Find(u"t");
  // Taken before the attempt and compared afterwards, so the hidden key's index does not have to
  // be counted by hand.
  const int32_t indexes = table->Indexes()->Count();
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { world.AddIndex(table, u"byB", {u"b"}); }, &message), 100);
  EXPECT_NE(U8(message).find("BLOB columns cannot be included in a non-text index"),
            std::string::npos);
  EXPECT_EQ(table->Indexes()->Count(), indexes);

  // A table whose publish compression is refused is not added.
  const int32_t tables = world.Tables()->Count();
  EXPECT_EQ(ErrorCodeOf([&] { world.Create(u"CREATE TABLE u (a INTEGER) PUBLISH COMPRESSION 10"); },
                        &message),
            100);
  EXPECT_NE(U8(message).find("The compression 10 is invalid"), std::string::npos);
  EXPECT_EQ(world.Tables()->Count(), tables);

  // An index whose key needs a larger page than the table has is refused.
  TZQBBaseTable* small = world.Create(u"CREATE TABLE s (v VARCHAR(500)) INDEX PAGE SIZE 2048");
  EXPECT_EQ(ErrorCodeOf([&] { world.AddIndex(small, u"byV", {u"v"}); }, &message), 100);
  EXPECT_NE(U8(message).find("The index page size is below the required of"), std::string::npos);
  EXPECT_EQ(small->Indexes()->Count(), 1);  // the hidden primary key only
}

// ---- Record form --------------------------------------------------------------------------------

TEST(Table, RecordRoundTripsAndMergesByID) {
  TTableWorld world;
  world.Create(u"CREATE TABLE p (k INTEGER, CONSTRAINT pk PRIMARY KEY (k))");
  TZQBBaseTable* table = world.Create(
      u"CREATE TABLE c (k INTEGER, r INTEGER, CONSTRAINT fk FOREIGN KEY (r) REFERENCES p (k)) "
      u"DESCRIPTION 'd' VERSION 3 ATTRIBUTES 'x'");
  // These fields are not part of the definition. They get values other than the defaults, so that
  // one lost in saving or loading would show.
  table->SetLockSlot(7);
  table->SetIsPublished(true);
  table->SetPublishType(2);
  const TBytes bytes = SavedBytes(*table);
  std::unique_ptr<TZQBBaseTable> loaded(world.NewTable(u"x"));
  TZQBMemoryStream stream(1);
  FillStream(stream, bytes);
  loaded->Load(stream);
  EXPECT_EQ(stream.Position(), stream.Size());
  // Saving the loaded table again has to give the same bytes, which also covers the fields that
  // are not compared one by one below. The name x it was created with is replaced by the record's.
  EXPECT_EQ(SavedBytes(*loaded), bytes);
  EXPECT_EQ(loaded->CheckSum(), table->CheckSum());
  EXPECT_EQ(loaded->UserVersion(), 30000);
  EXPECT_EQ(U8(loaded->Attributes()), "x");
  EXPECT_EQ(loaded->LockSlot(), 7);
  EXPECT_EQ(loaded->PublishID(), table->PublishID());
  EXPECT_EQ(loaded->PublishType(), 2);
}

// Writes a stored table the way a catalogue of Version wrote it.
TBytes OldRecord(TTableWorld& World, TZQBBaseTable* Table, int64_t Version) {
  // The version stays changed after the return, and the caller relies on that: the nested Save
  // calls here and the Load that follows both have to work under the same version.
  World.Catalog.SetVersion(Version);
  TZQBMemoryStream stream(1);
  // The base record, no Attributes (before 2.04), the owner by ID (before
  // 2.00) or name, the privileges.
  Table->TZQBConfigObject::Save(stream, false);
  if (Version >= 20000)
    stream.WriteString(Table->OwnerName());
  else
    stream.WriteInteger(Table->GetOwner() != nullptr ? Table->GetOwner()->ID() : 0);
  Table->Privileges()->Save(stream, false);
  Table->Columns()->Save(stream, false);
  Table->Indexes()->Save(stream, false);
  // Triggers have two possible places: behind the indexes for versions above 10200, and behind the
  // constraints up to and including it. The two conditions exclude each other, so they are written
  // exactly once.
  if (Version > 10200) Table->Triggers()->Save(stream, false);
  stream.WriteInteger(Table->LockSlot());
  stream.WriteTZQBLongWord(Table->CheckSum());
  stream.WriteCurrency(Table->UserVersion());  // the older place
  stream.WriteBoolean(Table->Encrypted());
  stream.WriteInteger(Table->RowsetRowSize());
  stream.WriteInteger(Table->IndexPageSize());
  stream.WriteInteger(Table->BlobBlockSize());
  if (Version >= 20000) stream.WriteInteger(Table->PublishBlockSize());
  Table->Constraints()->Save(stream, false);
  if (Version <= 10200) Table->Triggers()->Save(stream, false);
  // The three buffer sizes exist only above 10400. A record without them has to load with the
  // defaults, which the test checks through the row buffer size.
  if (Version > 10400) {
    stream.WriteInteger(Table->MaxRowBufferSize());
    stream.WriteInteger(Table->MaxIndexBufferSize());
    stream.WriteInteger(Table->MaxBlobBufferSize());
  }
  // The publishing fields begin with 20000, like the publish block size above. No publish type is
  // written in any of these versions, so a loaded table must end up with 0.
  if (Version >= 20000) {
    stream.WriteInteger(Table->MaxPublishBufferSize());
    stream.WriteInteger(Table->PublishCompression());
    stream.WriteBoolean(Table->IsPublished());
    stream.WriteLargeInt(Table->PublishedOn());
    stream.WriteString(Table->PublishID());
  }
  return StreamBytes(stream);
}

TEST(Table, OlderCatalogueRecordsLoadUnderTheirGates) {
  struct TCase {
    int64_t Version;
    bool Buffers, Publish;
  };
  // The versions lie on different sides of the gates: 10200 has late triggers and no buffer sizes,
  // 10500 has early triggers and buffer sizes, and 20300 adds the publishing fields and the owner
  // by name but still has no attributes.
  for (const TCase& c : {TCase{10200, false, false}, TCase{10500, true, false},
                         TCase{20300, true, true}}) {
    SCOPED_TRACE(c.Version);
    TTableWorld world;
    // Created while the catalogue still has its current version; OldRecord lowers the version only
    // afterwards. The definition sets more than the older records can hold, so that the fields
    // they leave out are seen to fall back.
    TZQBBaseTable* table =
        world.Create(u"CREATE TABLE t (a INTEGER) VERSION 2.5 PUBLISH COMPRESSION 3 "
                     u"MAX ROW BUFFER SIZE 8192 ATTRIBUTES 'x'");
    table->SetPublishType(5);
    // Constraint records always carry their error fields: the table is
    // written without its hidden key.
    table->RemoveSystemConstraint(false);
    const TBytes bytes = OldRecord(world, table, c.Version);
    std::unique_ptr<TZQBBaseTable> loaded(world.NewTable(u"x"));
    TZQBMemoryStream stream(1);
    FillStream(stream, bytes);
    loaded->Load(stream);
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(U8(loaded->Name()), "t");
    EXPECT_EQ(loaded->UserVersion(), 25000);
    EXPECT_EQ(loaded->CheckSum(), table->CheckSum());
    EXPECT_EQ(loaded->Columns()->Count(), 2);
    EXPECT_EQ(loaded->Constraints()->Count(), 0);
    // The source has 8192, so that value shows the field was read and 32768 shows the default. The
    // index buffer size below was left at its default and is the same in each case.
    EXPECT_EQ(loaded->MaxRowBufferSize(), c.Buffers ? 8192 : 32768);
    EXPECT_EQ(loaded->MaxIndexBufferSize(), 65536);
    EXPECT_EQ(loaded->PublishCompression(), c.Publish ? 3 : 0);
    EXPECT_EQ(loaded->PublishType(), 0);
    EXPECT_TRUE(loaded->Attributes().empty());
  }
}

// ---- Lock space ---------------------------------------------------------------------------------

TEST(Table, LockSpaceOfASlot) {
  struct TCase {
    int32_t Slot;
    TZQBLockType Type;
    int32_t Offset, Range, Index;
  };
  // Three regions follow one another without a gap. Shared and exclusive locks take 4096 bytes per
  // slot, starting at 8193 + slot * 4096, so slot 1 begins at 12289. Transaction locks take one
  // byte each at 16789504 + slot. Read and write locks again take 4096 bytes, starting at 16793601
  // + (slot - 1) * 4096.
  const TCase cases[] = {
      {1, ltShared, 12289, 4096, 3},          {1, ltExclusive, 12289, 4096, 3},
      {1, ltTransaction, 16789505, 1, 4099},  {1, ltRead, 16793601, 4096, 8195},
      {1, ltWrite, 16793601, 4096, 8195},     {1, ltNone, 0, 0, -1},
      {3, ltShared, 20481, 4096, 5},          {3, ltTransaction, 16789507, 1, 4101},
      {3, ltWrite, 16801793, 4096, 8197},     {4096, ltShared, 16789505 - 4096, 4096, 4098},
      {4096, ltTransaction, 16793600, 1, 8194}, {4096, ltRead, 33566721, 4096, 12290},
  };
  TTableWorld world;
  std::unique_ptr<TZQBBaseTable> table(world.NewTable(u"t"));
  // Slot 4096 tests the borders: its shared block ends at 16789504, one before the transaction
  // byte of slot 1, and its own transaction byte 16793600 lies one before the first read block.
  // The indexes run on in the same way: slot + 2, slot + 4098 and slot + 8194.
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Slot << " " << c.Type);
    table->SetLockSlot(c.Slot);
    EXPECT_EQ(table->GetLockSpaceOffset(c.Type), c.Offset);
    EXPECT_EQ(table->GetLockSpaceRange(c.Type), c.Range);
    EXPECT_EQ(table->GetLockIndex(c.Type), c.Index);
  }
  EXPECT_EQ(table->GetLockTimeout(ltShared), 1000);
  EXPECT_EQ(table->GetLockTimeout(ltTransaction), 90000);
}

// ---- Foreign-key order --------------------------------------------------------------------------

TEST(Table, DependsUponTablePassesOverSelfReferences) {
  TTableWorld world;
  // The tables are created from the referenced end backwards, c before b before a, because Create
  // resolves a foreign key's target at once.
  TZQBBaseTable* c = world.Create(u"CREATE TABLE c (k INTEGER, CONSTRAINT pk PRIMARY KEY (k))");
  TZQBBaseTable* b = world.Create(
      u"CREATE TABLE b (k INTEGER, r INTEGER, CONSTRAINT pk PRIMARY KEY (k), "
      u"CONSTRAINT toC FOREIGN KEY (r) REFERENCES c (k))");
  TZQBBaseTable* a = world.Create(
      u"CREATE TABLE a (k INTEGER, up INTEGER, r INTEGER, CONSTRAINT pk PRIMARY KEY (k), "
      u"CONSTRAINT toA FOREIGN KEY (up) REFERENCES a (k), "
      u"CONSTRAINT toB FOREIGN KEY (r) REFERENCES b (k))");
  TZQBBaseTable* loose = world.Create(u"CREATE TABLE z (k INTEGER)");
  TZQBBaseTable* self = world.Create(
      u"CREATE TABLE s (k INTEGER, up INTEGER, CONSTRAINT pk PRIMARY KEY (k), "
      u"CONSTRAINT toS FOREIGN KEY (up) REFERENCES s (k))");
  // The self-reference got the table's own ID when it was added.
  EXPECT_EQ(self->Constraints()->GetConstraint(1)->TargetTableID(), self->ID());

  const std::vector<TZQBBaseTable*> tables{a, b, c, loose, self};
  const auto depends = [](TZQBBaseTable* x, TZQBBaseTable* y) { return x->DependsUponTable(y); };
  EXPECT_TRUE(depends(a, b));
  EXPECT_TRUE(depends(a, c));  // through b
  EXPECT_TRUE(depends(b, c));
  EXPECT_FALSE(depends(a, loose));
  EXPECT_FALSE(depends(self, loose));
  EXPECT_FALSE(depends(self, a));
  // A strict order: irreflexive, asymmetric and transitive over these.
  for (TZQBBaseTable* x : tables) {
    EXPECT_FALSE(depends(x, x)) << U8(x->Name());
    for (TZQBBaseTable* y : tables) {
      if (depends(x, y)) {
        EXPECT_FALSE(depends(y, x)) << U8(x->Name()) << U8(y->Name());
      }
      for (TZQBBaseTable* z : tables) {
        if (depends(x, y) && depends(y, z)) {
          EXPECT_TRUE(depends(x, z));
        }
      }
    }
  }
  // The flag marks a table while the walk is passing through it. Left set, it would make a later
  // walk treat the table as already visited.
  EXPECT_FALSE(a->ProcessingConstraintTables());

  // The linked tables, in lock-slot order without duplicates.
  a->SetupConstraintTables();
  ASSERT_TRUE(a->GetHasConstraintTables());
  EXPECT_EQ(a->GetConstraintTables()->Count(), 2);  // a itself and b, once each
  b->SetupConstraintTables();
  EXPECT_TRUE(b->IsTargetOfForeignKey());
  EXPECT_EQ(b->GetConstraintTables()->Count(), 2);  // a (source) and c (target)
  b->ResetConstraintTables();
  EXPECT_FALSE(b->IsTargetOfForeignKey());
  EXPECT_FALSE(b->GetHasConstraintTables());
}

TEST(Table, ForeignKeyCyclesEndTheWalk) {
  TTableWorld world;
  TZQBBaseTable* a = world.Create(u"CREATE TABLE a (k INTEGER, r INTEGER, CONSTRAINT pk PRIMARY KEY (k))");
  TZQBBaseTable* b = world.Create(
      u"CREATE TABLE b (k INTEGER, r INTEGER, CONSTRAINT pk PRIMARY KEY (k), "
      u"CONSTRAINT toA FOREIGN KEY (r) REFERENCES a (k))");
  TZQBBaseTable* c = world.Create(u"CREATE TABLE c (k INTEGER)");
  // a refers back to b: the walk meets a again and stops there.
  auto* back = static_cast<TZQBConstraint*>(a->Constraints()->GetNewObject());
  back->SetConstraintType(ZQBConstraintForeignKey);
  back->SetName(u"toB");
  back->ConstraintColumns()->AddColumn(a->Columns()->FindColumn(u"r", true));
  back->SetTargetTable(b);
  back->TargetTableColumns()->AddColumn(b->Columns()->FindColumn(u"k", true));
  back->SetTargetTableConstraint(b->GetConstraintForColumns(back->TargetTableColumns()));
  a->Constraints()->Add(back);
  // In a cycle each table depends on the other, so the relation is no longer a strict order. The
  // two checks against c matter most, since they have to go all the way round without a hit and
  // still come back with false.
  EXPECT_TRUE(a->DependsUponTable(b));
  EXPECT_TRUE(b->DependsUponTable(a));
  EXPECT_FALSE(a->DependsUponTable(c));
  EXPECT_FALSE(b->DependsUponTable(c));
  EXPECT_FALSE(a->ProcessingConstraintTables());
  EXPECT_FALSE(b->ProcessingConstraintTables());
}

TEST(Table, SystemTableIsBuiltOnFirstUse) {
  TTableWorld world;
  // The shell the database manager adds: no columns yet.
  std::unique_ptr<TZQBBaseTable> table(static_cast<TZQBBaseTable*>(
      static_cast<TZQBConfigObjects*>(world.Tables())->GetNewObject()));
  table->SetName(u"Constraints");
  table->SetDynamicCreation(true);
  table->SetSystemObject(true);
  table->SetTemporary(true);
  table->SetReadOnly(true);
  // The lambda captures these pointers by value, so it stays usable as long as the world itself
  // exists. The table is declared after the world and is therefore gone before it.
  TZQBConfig* config = &world.Config;
  TZQBCatalog* catalog = &world.Catalog;
  table->SetTableLoadClass(
      [config, catalog] { return std::make_unique<TZQBConstraints>(config, catalog); });
  EXPECT_EQ(table->Columns()->Count(), 0);
  table->CheckDynamicCreation();
  EXPECT_TRUE(table->DynamicallyCreated());
  // The row column is among the 15. The count is asserted because the following lines read columns
  // by position.
  ASSERT_EQ(table->Columns()->Count(), 15);
  EXPECT_EQ(U8(table->Columns()->GetColumn(0)->TZQBConfigObject::Name()), "__RowID");
  EXPECT_EQ(U8(table->Columns()->GetColumn(1)->TZQBConfigObject::Name()), "TableName");
  EXPECT_EQ(U8(table->Constraints()->GetConstraint(0)->Name()), "__PrimaryKey");
  EXPECT_EQ(table->Indexes()->Count(), 5);
  // The first access has already created the table, and its privileges with it: the public role
  // may select from it but not insert.
  EXPECT_NE(table->FindPrivilege(config->PublicRole(), ZQBPrivilegeSelect), nullptr);
  // A system table grants the restricted set without the write privileges.
  EXPECT_EQ(table->FindPrivilege(config->PublicRole(), ZQBPrivilegeInsert), nullptr);
}

TEST(Table, CandidateKeyForForeignKeyColumns) {
  TTableWorld world;
  TZQBBaseTable* p = world.Create(
      u"CREATE TABLE p (k INTEGER, u VARCHAR(10), CONSTRAINT pk PRIMARY KEY (k), "
      u"CONSTRAINT uq UNIQUE (u))");
  std::u16string message;
  // Both k and u are keys of p, but each on its own. No single key covers the pair, so the
  // reference is refused.
  EXPECT_EQ(ErrorCodeOf(
                [&] {
                  world.Create(u"CREATE TABLE c (r INTEGER, CONSTRAINT fk FOREIGN KEY (r) "
                               u"REFERENCES p (k, u))");
                },
                &message),
            100);
  EXPECT_NE(U8(message).find("No candidate keys exist in the p table for the foreign key columns "
                             "[k,u]"),
            std::string::npos)
      << U8(message);
  TZQBBaseTable* c = world.Create(
      u"CREATE TABLE c (r VARCHAR(10), CONSTRAINT fk FOREIGN KEY (r) REFERENCES p (u))");
  // The foreign key is constraint 0 of c, since the hidden primary key is added only after the
  // definition was filled in. In p the unique constraint stands second and so has position 1.
  EXPECT_EQ(c->Constraints()->GetConstraint(0)->GetTargetTableConstraint(),
            p->Constraints()->GetConstraint(1));
}

// The common CRC-32 (register and result inverted), bit by bit.
uint32_t CommonCRC32(const TBytes& Bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : Bytes) {
    crc ^= b;
    // The subtraction turns the low bit into a mask: 1 gives all ones and applies the polynomial,
    // 0 gives zero and leaves just the shift.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// ---- Checksum -----------------------------------------------------------------------------------

TEST(TableCheckSum, KeptByTheChangesOutsideTheFormChangedByTheRest) {
  using TChange = void (*)(TTableWorld&, TZQBBaseTable*);
  // Each case makes one change in a world of its own and states whether a freshly computed
  // checksum has to differ. A new table property needs a case here, so that its place inside or
  // outside the checksum form is settled.
  struct TCase {
    const char* Name;
    TChange Change;
    bool Changes;
  };
  const TCase cases[] = {
      {"description", [](TTableWorld&, TZQBBaseTable* t) { t->SetDescription(u"new"); }, false},
      {"read only", [](TTableWorld&, TZQBBaseTable* t) { t->SetReadOnly(true); }, false},
      {"attributes", [](TTableWorld&, TZQBBaseTable* t) { t->SetAttributes(u"a"); }, false},
      {"max buffers",
       [](TTableWorld&, TZQBBaseTable* t) {
         t->SetMaxRowBufferSize(8192);
         t->SetMaxIndexBufferSize(16384);
         t->SetMaxBlobBufferSize(8192);
         t->SetMaxPublishBufferSize(8192);
       },
       false},
      {"publish type", [](TTableWorld&, TZQBBaseTable* t) { t->SetPublishType(3); }, false},
      {"constraint",
       [](TTableWorld&, TZQBBaseTable* t) {
         // Added without an enforcing index, unlike in AddConstraint. An index is part of the
         // checksum form and would change the result, and the case is about the constraint alone.
         auto* unique = static_cast<TZQBConstraint*>(t->Constraints()->GetNewObject());
         unique->SetConstraintType(ZQBConstraintUnique);
         unique->SetName(u"uq");
         unique->ConstraintColumns()->AddColumn(t->Columns()->FindColumn(u"a", true));
         t->Constraints()->Add(unique);
       },
       false},
      {"trigger",
       [](TTableWorld&, TZQBBaseTable* t) {
         auto* trigger = static_cast<TZQBTrigger*>(t->Triggers()->GetNewObject());
         trigger->SetName(u"tr");
         trigger->SetActionTime(ZQBTriggerAfter);
         trigger->SetActionType(ZQBTriggerDelete);
         trigger->Definition()->SetExpression(u"TRIGGER \"tr\"\r\nBEGIN\r\nEND");
         t->Triggers()->Add(trigger);
       },
       false},
      {"version", [](TTableWorld&, TZQBBaseTable* t) { t->SetUserVersion(20000); }, true},
      {"column",
       [](TTableWorld&, TZQBBaseTable* t) {
         t->Columns()->FindColumn(u"a", true)->SetDataType(ZQB_DT_BIGINT);
       },
       true},
      {"index", [](TTableWorld& w, TZQBBaseTable* t) { w.AddIndex(t, u"byA", {u"a"}); }, true},
      {"encryption", [](TTableWorld&, TZQBBaseTable* t) { t->SetEncrypted(true); }, true},
      {"page size", [](TTableWorld&, TZQBBaseTable* t) { t->SetIndexPageSize(16384); }, true},
      {"blob block", [](TTableWorld&, TZQBBaseTable* t) { t->SetBlobBlockSize(2048); }, true},
      {"publish block", [](TTableWorld&, TZQBBaseTable* t) { t->SetPublishBlockSize(2048); }, true},
      {"compression", [](TTableWorld&, TZQBBaseTable* t) { t->SetPublishCompression(4); }, true},
      {"published", [](TTableWorld&, TZQBBaseTable* t) { t->SetIsPublished(true); }, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTableWorld world;
    TZQBBaseTable* table = world.Create(u"CREATE TABLE t (a INTEGER)");
    const uint32_t before = table->GetCRC32();
    // Ties the value stored by Create to the computed one. After the change only GetCRC32 is
    // asked, because the stored value does not follow by itself.
    EXPECT_EQ(table->CheckSum(), before);
    c.Change(world, table);
    EXPECT_EQ(table->GetCRC32() != before, c.Changes);
  }
}

TEST(TableCheckSum, IsTheStreamCRCOfTheChecksumForm) {
  TTableWorld world;
  TZQBBaseTable* table = world.Create(u"CREATE TABLE t (a INTEGER)");
  // Name, Hidden, UserVersion, the one visible column and no index (the
  // hidden primary key's index is stored, so it counts), then the sizes.
  const TBytes form = SavedBytes(*table, true);
  TRecord head;
  // 10000 is the default version 1.00 with its four implied decimals. The head comes to 15 bytes:
  // 4 for the length and 2 for the letter, 1 for the flag and 8 for the version.
  head.Str(u"t").Bool(false).I64(10000);
  ASSERT_GE(form.size(), head.Bytes().size());
  EXPECT_TRUE(std::equal(head.Bytes().begin(), head.Bytes().end(), form.begin()));
  TRecord tail;
  // The fields are the encrypted flag, the row size, the index page, BLOB and publish block sizes,
  // the compression and the published flag. They are compared from the back, so the length of the
  // columns and indexes between head and tail need not be known.
  tail.Bool(false).I32(table->RowsetRowSize()).I32(8192).I32(1024).I32(1024).I32(0).Bool(false);
  EXPECT_TRUE(std::equal(tail.Bytes().rbegin(), tail.Bytes().rend(), form.rbegin()));
  // The register starts at all ones and is not inverted at the end.
  EXPECT_EQ(table->CheckSum(), ~CommonCRC32(form));
  TZQBMemoryStream abc(0);
  abc.Write("abc", 3);
  // The common CRC-32 of "abc" is 0x352441C2, and its complement is the value expected here.
  EXPECT_EQ(abc.CalculateCRC32(0), 0xCADBBE3Du);
  // The strings of the form are written in the catalogue's character set.
  TTableWorld ansi(0);
  // Definition and sizes are the same in both worlds, so the difference comes from the character
  // set.
  EXPECT_NE(ansi.Create(u"CREATE TABLE t (a INTEGER)")->CheckSum(), table->CheckSum());
  // AssignCheckSum takes a given value.
  table->AssignCheckSum(42);
  EXPECT_EQ(table->CheckSum(), 42u);
}

TEST(TableCheckSum, MaintenanceCopyTakesKeyIndexesWhileTheirConstraintExists) {
  TTableWorld world;
  TZQBBaseTable* table =
      world.Create(u"CREATE TABLE t (a INTEGER, b INTEGER, CONSTRAINT pk PRIMARY KEY (a))");
  world.AddIndex(table, u"byB", {u"b"});
  std::unique_ptr<TZQBBaseTable> copy(world.NewTable(u"t"));
  // Assign brings over the definition together with its references, so the copy starts with the
  // same keys and indexes. The maintenance flag alone must not change the checksum.
  copy->Assign(table, true);
  copy->SetMaintenance(true);
  EXPECT_EQ(copy->GetCRC32(), table->GetCRC32());
  // The key constraint is gone from the copy: its index no longer counts,
  // the plain index still does.
  TZQBConstraint* key = copy->Constraints()->GetConstraint(0);
  // Delete only unlinks the constraint, hence the separate delete after it. The key's index stays
  // in the list of the copy, which is why the plain index is still at position 1 below.
  copy->Constraints()->Delete(0);
  delete key;
  const uint32_t withoutKey = copy->GetCRC32();
  EXPECT_NE(withoutKey, table->GetCRC32());
  TZQBIndex* plain = copy->Indexes()->GetIndex(1);
  copy->Indexes()->Delete(1);
  EXPECT_NE(copy->GetCRC32(), withoutKey);
  delete plain;
}

// ---- Alter states -------------------------------------------------------------------------------

TEST(TableAlterState, TableLevelRules) {
  using TChange = void (*)(TZQBBaseTable*);
  // The states build on each other: a new page size alone rebuilds the indexes, while together
  // with a change of encryption it is covered by asRebuildAll and the part states are left out. A
  // buffer size needs no rebuild and gives the empty set.
  struct TCase {
    const char* Name;
    TChange Change;
    TZQBAlterStates Expected;
  };
  const TCase cases[] = {
      {"encrypted and page size",
       [](TZQBBaseTable* t) {
         t->SetEncrypted(true);
         t->SetIndexPageSize(16384);
       },
       {asRebuild, asRebuildAll}},
      {"page size", [](TZQBBaseTable* t) { t->SetIndexPageSize(16384); },
       {asRebuild, asRebuildIndexes, asRebuildAllIndexes}},
      {"blob block", [](TZQBBaseTable* t) { t->SetBlobBlockSize(2048); }, {asRebuild, asRebuildRows}},
      {"publish block", [](TZQBBaseTable* t) { t->SetPublishBlockSize(2048); },
       {asRebuild, asRebuildUpdates}},
      {"compression", [](TZQBBaseTable* t) { t->SetPublishCompression(1); },
       {asRebuild, asRebuildUpdates}},
      {"row buffer only", [](TZQBBaseTable* t) { t->SetMaxRowBufferSize(65536); }, {}},
      {"result-set index",
       [](TZQBBaseTable* t) {
         auto* index = static_cast<TZQBIndex*>(t->Indexes()->GetNewObject());
         index->SetName(u"__OrderBy");
         index->SetHidden(true);
         index->IndexColumns()->AddColumn(t->Columns()->FindColumn(u"a", true));
         t->Indexes()->Add(index);
       },
       {asRebuild, asRebuildIndexes, asIndexesDropped}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTableWorld world;
    TZQBBaseTable* old = world.Create(u"CREATE TABLE t (a INTEGER)");
    // Starts as a full copy, so the one change is the only difference. It stays outside the
    // schema, where its name t is already taken.
    std::unique_ptr<TZQBBaseTable> changed(world.NewTable(u"t"));
    changed->Assign(old, true);
    c.Change(changed.get());
    // The whole sets are compared, so a state too many fails just as a missing one does.
    EXPECT_EQ(changed->GetAlterState(old).Bits(), c.Expected.Bits());
  }
}

// ---- ALTER text of a comparison ---------------------------------------------------------------

// The ALTER text that turns the table of Source into the one of Target.
std::u16string AlterText(const std::u16string& Source, const std::u16string& Target,
                         void (*Extra)(TTableWorld&, TZQBBaseTable*, TZQBBaseTable*) = nullptr) {
  // Two worlds are needed because both tables usually have the same name, which one schema would
  // refuse. The hook runs after both were created and may change either table.
  TTableWorld from, to;
  TZQBBaseTable* source = from.Create(Source);
  TZQBBaseTable* target = to.Create(Target);
  if (Extra) Extra(from, source, target);
  source->BuildAlterSQL(ZQBDifferenceAltered, target, u';');
  // The text is kept in the source table and is returned as a copy, so it outlives both worlds.
  return source->GetAlterSQL();
}

TEST(TableAlterText, StatementsOfAComparison) {
  // Only a buffer size: one ALTER TABLE with the property, then the terminator.
  EXPECT_EQ(U8(AlterText(u"CREATE TABLE t (a INTEGER)",
                         u"CREATE TABLE t (a INTEGER) MAX ROW BUFFER SIZE 65536")),
            "ALTER TABLE \"t\"\r\nMAX ROW BUFFER SIZE 65536;");
  // Equal tables give no text.
  EXPECT_EQ(U8(AlterText(u"CREATE TABLE t (a INTEGER)", u"CREATE TABLE t (a INTEGER)")), "");
  // Two added columns join with "," in one statement; a property follows
  // without ",".
  EXPECT_EQ(U8(AlterText(u"CREATE TABLE t (a INTEGER)",
                         u"CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER) DESCRIPTION 'x'")),
            "ALTER TABLE \"t\"\r\nADD COLUMN \"b\" INTEGER,\r\nADD COLUMN \"c\" INTEGER"
            "\r\nDESCRIPTION 'x';");
  // A column and a constraint clause form one statement; the constraint's
  // own index travels with it.
  EXPECT_EQ(U8(AlterText(u"CREATE TABLE t (a INTEGER, b INTEGER)",
                         u"CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER, CONSTRAINT uq UNIQUE (b))")),
            "ALTER TABLE \"t\"\r\nADD COLUMN \"c\" INTEGER,\r\nADD CONSTRAINT \"uq\" UNIQUE "
            "(\"b\");");
  // An added column and a dropped index: the clause, a statement break, the
  // index's DROP text, and the terminator once at the end.
  EXPECT_EQ(U8(AlterText(u"CREATE TABLE t (a INTEGER)", u"CREATE TABLE t (a INTEGER, b INTEGER)",
                         [](TTableWorld& w, TZQBBaseTable* s, TZQBBaseTable*) {
                           // The index is put on the source only, so reaching the target means
                           // dropping it.
                           w.AddIndex(s, u"byA", {u"a"});
                         })),
            "ALTER TABLE \"t\"\r\nADD COLUMN \"b\" INTEGER;\r\n\r\nDROP INDEX \"byA\" FROM \"t\";");
  // A new index between column changes and properties starts new statements.
  EXPECT_EQ(U8(AlterText(u"CREATE TABLE t (a INTEGER)",
                         u"CREATE TABLE t (a INTEGER, b INTEGER) VERSION 2",
                         [](TTableWorld& w, TZQBBaseTable*, TZQBBaseTable* t) {
                           // Here the index is on the target only, so it has to be created. It
                           // refers to the added column b, and its statement therefore has to come
                           // after the one that adds the column.
                           w.AddIndex(t, u"byB", {u"b"});
                         })),
            "ALTER TABLE \"t\"\r\nADD COLUMN \"b\" INTEGER;\r\n\r\nCREATE INDEX \"byB\" ON \"t\" "
            "(\"b\");\r\n\r\nALTER TABLE \"t\"\r\nVERSION 2.00;");
  // A name that is no plain identifier is written quoted; a quote inside a
  // text is doubled.
  EXPECT_EQ(U8(AlterText(u"CREATE TABLE \"My (old) table\" (a INTEGER)",
                         u"CREATE TABLE \"My (old) table\" (a INTEGER) DESCRIPTION 'it''s' READONLY")),
            "ALTER TABLE \"My (old) table\"\r\nDESCRIPTION 'it''s'\r\nREADONLY;");
}

TEST(TableAlterText, NewAndDroppedTables) {
  TTableWorld world;
  TZQBBaseTable* table = world.Create(u"CREATE TABLE t (a INTEGER, b INTEGER)");
  world.AddIndex(table, u"byA", {u"a"});
  world.AddIndex(table, u"byB", {u"b"});
  auto* trigger = static_cast<TZQBTrigger*>(table->Triggers()->GetNewObject());
  trigger->SetName(u"tr");
  trigger->SetActionTime(ZQBTriggerBefore);
  trigger->SetActionType(ZQBTriggerInsert);
  // The definition has no time, event or table. The CREATE TRIGGER text expected below takes these
  // from the settings above and from the owning table.
  trigger->Definition()->SetExpression(u"TRIGGER \"tr\"\r\nBEGIN\r\nEND");
  table->Triggers()->Add(trigger);
  // No target is passed, since a new table has no counterpart to compare with. The unusual
  // terminator shows that the given character is used; it separates the statements and, unlike in
  // a comparison of two tables, does not follow the last one.
  table->BuildAlterSQL(ZQBDifferenceNew, nullptr, u'!');
  EXPECT_EQ(U8(table->GetAlterSQL()),
            U8(u"CREATE TABLE \"t\"\r\n(\r\n\"a\" INTEGER,\r\n\"b\" INTEGER\r\n)\r\n" +
               kDefaultProperties +
               u"!\r\n\r\nCREATE INDEX \"byA\" ON \"t\" (\"a\")!\r\n\r\nCREATE INDEX \"byB\" ON "
               u"\"t\" (\"b\")!\r\n\r\nCREATE TRIGGER \"tr\" BEFORE INSERT ON \"t\"\r\nBEGIN\r\nEND"));
  // Run on the same object on purpose: the new text has to replace the one from the call before.
  // The indexes and the trigger get no DROP statements of their own.
  table->BuildAlterSQL(ZQBDifferenceDropped, nullptr, u'!');
  EXPECT_EQ(U8(table->GetAlterSQL()), "DROP TABLE \"t\"");
}

}  // namespace
}  // namespace zqbcatalogtest
