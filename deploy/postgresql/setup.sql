-- The role and database velmor-server uses. Run once as PostgreSQL's superuser; running it again
-- changes nothing that exists:
--   sudo -u postgres psql -v ON_ERROR_STOP=1 -f setup.sql
--   sudo -u postgres psql -c '\password velmor'
-- The server creates and migrates its own tables at start, so the role owns the database and nothing
-- else: no superuser, no CREATEDB, no CREATEROLE.
\set ON_ERROR_STOP on

SELECT 'CREATE ROLE velmor LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION CONNECTION LIMIT 64'
WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'velmor')
\gexec

SELECT 'CREATE DATABASE velmor OWNER velmor ENCODING ''UTF8'' TEMPLATE template0'
WHERE NOT EXISTS (SELECT FROM pg_database WHERE datname = 'velmor')
\gexec

-- Other roles of this cluster have no business in it.
REVOKE ALL ON DATABASE velmor FROM PUBLIC;
GRANT CONNECT, TEMPORARY ON DATABASE velmor TO velmor;

\connect velmor
-- Before PostgreSQL 15 every role could create tables in "public"; make it the server's alone (from 15 on
-- it already belongs to the database's owner).
ALTER SCHEMA public OWNER TO velmor;
REVOKE CREATE ON SCHEMA public FROM PUBLIC;
