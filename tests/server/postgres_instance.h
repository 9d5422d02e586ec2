// A private PostgreSQL server for tests: initdb into a temporary folder, listening on 127.0.0.1 only.
#pragma once

#include <memory>
#include <string>

namespace velmor::testsupport {

class PostgresInstance {
 public:
  // Returns null, with the reason in `whyNot`, when PostgreSQL's server binaries are not installed or
  // cannot be run here (as root they run as the "postgres" user).
  static std::unique_ptr<PostgresInstance> start(std::string* whyNot);
  // One server for the whole test program, started on first use and stopped at its exit; null, with the
  // reason, as for start().
  static PostgresInstance* shared(std::string* whyNot);
  // Drops every table of the database, so that a case starts from nothing. False when it cannot.
  static bool dropAllTables(const std::string& url);
  ~PostgresInstance();

  // postgresql://postgres@127.0.0.1:PORT/postgres (trust authentication, loopback only).
  std::string url() const;

 private:
  PostgresInstance() = default;
  std::string dir_;
  int port_ = 0;
  int pid_ = -1;
};

}  // namespace velmor::testsupport
