-- The example script of ./run.sh: a small shop, its rows and a few queries.
-- ./run.sh runs it on a fresh folder each time; ./run.sh FOLDER SCRIPT runs
-- any script on a folder that stays.

CREATE TABLE "Customers" ("ID" INTEGER NOT NULL, "Name" VARCHAR(30) NOT NULL,
  "City" VARCHAR(20), PRIMARY KEY ("ID"));

CREATE TABLE "Orders" ("No" INTEGER GENERATED ALWAYS AS IDENTITY,
  "Customer" INTEGER NOT NULL, "Item" VARCHAR(20), "Qty" INTEGER DEFAULT 1,
  "Price" DECIMAL(10,2), PRIMARY KEY ("No"), CHECK ("Qty" > 0),
  FOREIGN KEY ("Customer") REFERENCES "Customers" ("ID"));

CREATE INDEX "ByCity" ON "Customers" ("City");

CREATE VIEW "BigOrders" AS SELECT "No", "Customer", "Item", "Qty" FROM "Orders"
  WHERE "Qty" >= 3;

INSERT INTO "Customers" VALUES (1, 'Ann', 'Paris'), (2, 'Bob', 'Rome'),
  (3, 'Cleo', 'Paris'), (4, 'Dan', 'Oslo');

INSERT INTO "Orders" ("Customer", "Item", "Qty", "Price") VALUES
  (1, 'tea', 2, 3.50), (1, 'cups', 6, 2.00), (2, 'tea', 1, 3.50),
  (3, 'honey', 4, 7.25), (4, 'cups', 3, 2.00);

SELECT * FROM "Customers" WHERE "City" = 'Paris';

SELECT c."Name", o."Item", o."Qty" * o."Price" AS "Amount"
FROM "Customers" c INNER JOIN "Orders" o ON o."Customer" = c."ID"
ORDER BY c."Name", o."No";

SELECT "City", COUNT(*) AS "Customers" FROM "Customers" GROUP BY "City"
ORDER BY "City";

SELECT "No", "Item", "Qty" FROM "BigOrders" ORDER BY "No";
