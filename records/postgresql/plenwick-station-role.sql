-- The stations' role on a line's shared store: it may read the station's
-- tables and add records to them, nothing else (no UPDATE, no DELETE, no
-- schema of its own). Run it after plenwick-records.sql, as the database's
-- owner, then give each station (or the line) a login in it:
--   CREATE ROLE line_1 LOGIN IN ROLE plenwick_station;
CREATE ROLE plenwick_station NOLOGIN;
GRANT USAGE ON SCHEMA plenwick TO plenwick_station;
GRANT SELECT ON plenwick.store TO plenwick_station;
GRANT SELECT, INSERT ON plenwick.unit_record, plenwick.file_entry TO plenwick_station;
