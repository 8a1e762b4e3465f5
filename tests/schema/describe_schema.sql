-- Prints the shape of the current database, one fact per line, for
-- `mariadb --batch --skip-column-names`. Compared against
-- fresh_schema.golden. Every line starts with its kind and table, and values
-- that would print empty are shown as '-' so no line ends in a tab.
-- Names are ordered bytewise so the order does not depend on a collation.
-- schema_migrations belongs to the migration engine and is left out.

-- table  name  engine  charset  collation
SELECT 'table', t.TABLE_NAME, t.ENGINE, c.CHARACTER_SET_NAME, t.TABLE_COLLATION
  FROM information_schema.TABLES t
  JOIN information_schema.COLLATION_CHARACTER_SET_APPLICABILITY c
    ON c.COLLATION_NAME = t.TABLE_COLLATION
 WHERE t.TABLE_SCHEMA = DATABASE() AND t.TABLE_NAME <> 'schema_migrations'
 ORDER BY BINARY t.TABLE_NAME;

-- column  table  name  type  nullable  default  extra  collation
-- default: MariaDB's own text ('NULL' for DEFAULT NULL, quoted strings,
-- current_timestamp()), or '(none)' when the column has no default at all.
SELECT 'column', TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE,
       IFNULL(COLUMN_DEFAULT, '(none)'),
       IF(EXTRA = '', '-', EXTRA),
       IFNULL(COLLATION_NAME, '-')
  FROM information_schema.COLUMNS
 WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME <> 'schema_migrations'
 ORDER BY BINARY TABLE_NAME, ORDINAL_POSITION;

-- index  table  name  unique|non-unique  columns in key order
SELECT 'index', TABLE_NAME, INDEX_NAME,
       IF(MIN(NON_UNIQUE) = 0, 'unique', 'non-unique'),
       GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX SEPARATOR ',')
  FROM information_schema.STATISTICS
 WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME <> 'schema_migrations'
 GROUP BY TABLE_NAME, INDEX_NAME
 ORDER BY BINARY TABLE_NAME, INDEX_NAME <> 'PRIMARY', BINARY INDEX_NAME;

-- fk  table  name  columns  referenced table(columns)  on delete  on update
SELECT 'fk', r.TABLE_NAME, r.CONSTRAINT_NAME,
       GROUP_CONCAT(k.COLUMN_NAME ORDER BY k.ORDINAL_POSITION SEPARATOR ','),
       CONCAT(r.REFERENCED_TABLE_NAME, '(',
              GROUP_CONCAT(k.REFERENCED_COLUMN_NAME ORDER BY k.ORDINAL_POSITION SEPARATOR ','),
              ')'),
       r.DELETE_RULE, r.UPDATE_RULE
  FROM information_schema.REFERENTIAL_CONSTRAINTS r
  JOIN information_schema.KEY_COLUMN_USAGE k
    ON k.CONSTRAINT_SCHEMA = r.CONSTRAINT_SCHEMA
   AND k.TABLE_NAME = r.TABLE_NAME
   AND k.CONSTRAINT_NAME = r.CONSTRAINT_NAME
 WHERE r.CONSTRAINT_SCHEMA = DATABASE() AND r.TABLE_NAME <> 'schema_migrations'
 GROUP BY r.TABLE_NAME, r.CONSTRAINT_NAME, r.REFERENCED_TABLE_NAME,
          r.DELETE_RULE, r.UPDATE_RULE
 ORDER BY BINARY r.TABLE_NAME, BINARY r.CONSTRAINT_NAME;
