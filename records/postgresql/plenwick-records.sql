-- The unit records of a line of download stations, in one PostgreSQL
-- database: a row per unit a batch served, ended (finished or interrupted),
-- and a row per file it was sent. Stations only ever add rows and read them;
-- a record's key makes a second delivery of it a no-op.
--
-- Run it once as the database's owner (psql -d records -f plenwick-records.sql)
-- and give the stations' role only what it needs (README: "Many stations on
-- one line"). A station whose role may create schemas in the database makes
-- these tables itself at its first connection.

CREATE SCHEMA plenwick;

-- What the schema is: the station's (its application id) and which version.
CREATE TABLE plenwick.store (
  application_id integer NOT NULL,
  schema_version integer NOT NULL
);
INSERT INTO plenwick.store (application_id, schema_version) VALUES (1347180370, 1);

CREATE TABLE plenwick.unit_record (
  record_key  text PRIMARY KEY,
  batch_id    bigint NOT NULL,
  station     text NOT NULL,
  started_at  timestamptz NOT NULL,
  ended_at    timestamptz,
  row         text NOT NULL,
  device_path text NOT NULL,
  serial      text NOT NULL,
  model       text NOT NULL,
  reset_mode  boolean NOT NULL,
  state       text NOT NULL CHECK (state IN ('finished', 'interrupted')),
  result      text NOT NULL
);
CREATE INDEX unit_record_started ON plenwick.unit_record (started_at);
CREATE INDEX unit_record_station ON plenwick.unit_record (station, started_at);

CREATE TABLE plenwick.file_entry (
  record_key       text NOT NULL REFERENCES plenwick.unit_record,
  position         integer NOT NULL,
  kind             text NOT NULL,
  path             text NOT NULL,
  size             bigint NOT NULL,
  file_sha256      text NOT NULL,
  bytes_sent       bigint NOT NULL,
  sha256           text NOT NULL,
  blocks_sent      bigint NOT NULL,
  blocks_announced bigint NOT NULL,
  result           text NOT NULL,
  PRIMARY KEY (record_key, position)
);
CREATE INDEX file_entry_file ON plenwick.file_entry (file_sha256);
CREATE INDEX file_entry_sent ON plenwick.file_entry (sha256);
