-- The system database's tables that the framework keeps its settings, the
-- users' activities and the unique IDs in, for the database SystemDB
-- beside an application's database (see examples/framework.sql):
--   ./run.sh --database SystemDB FOLDER examples/systemdb.sql
CREATE TABLE ConfigurationSettings (
  ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1),
  SectionName VARCHAR(60), ElementName VARCHAR(60), Value CLOB,
  StaffID INTEGER, DateEdited TIMESTAMP,
  PRIMARY KEY (ID));
CREATE TABLE ApplicationActivities (
  ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1),
  AuthorID INTEGER, LinkTable VARCHAR(60), Name VARCHAR(60),
  ApplicationActivitiesTypeID INTEGER, RecordID INTEGER, IconIndex INTEGER,
  EditCount INTEGER, DateEdited TIMESTAMP,
  PRIMARY KEY (ID));
-- UIDGenerator: the next free ID (UID) and the end of the range handed
-- out (NextMaxUID), which the UID management dashboard and the about
-- window show.
CREATE TABLE UIDGenerator (
  ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1),
  UID INTEGER, NextMaxUID INTEGER, FewRecordsRemain BOOLEAN DEFAULT FALSE,
  DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (ID));
INSERT INTO UIDGenerator (UID, NextMaxUID) VALUES (1000, 1000000);
