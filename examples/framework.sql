-- The framework's own tables that the database utility's tree reads, for a
-- database made by the example script: the edit history and the business
-- objects (none yet: every table then shows under "Other Tables"), and the
-- store "BackUp" that the utility's "Backup Database" writes into and its
-- "Restore Database" reads from (a folder Stores/BackUp beside the
-- configuration). With
-- examples/systemdb.sql (run on the database SystemDB) it makes a folder
-- the utility opens:
--   ./run.sh FOLDER examples/framework.sql
--   ./run.sh --database SystemDB FOLDER examples/systemdb.sql
CREATE TABLE EditHistory (
  ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1),
  LinkID INTEGER, AuthorID INTEGER, StatusID INTEGER,
  LinkTable VARCHAR(60), ChangeType VARCHAR(60),
  PRIMARY KEY (ID));
CREATE TABLE BusinessObjects (
  ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1),
  Name VARCHAR(60), Settings CLOB, AcceptsLinks BOOLEAN,
  PRIMARY KEY (ID));
CREATE STORE "BackUp" AS LOCAL PATH 'Stores/BackUp';
