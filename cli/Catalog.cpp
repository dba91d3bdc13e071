#include "cli/Catalog.h"

#ifdef DOCSIFT_HAVE_SQLITE

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cli/Commands.h"
#include "cli/Options.h"
#include "output/Json.h"
#include "extract/Record.h"

namespace docsift::cli {

namespace {

// Bounds of one transaction: a run killed at any moment loses at most this
// much work, and every committed row stays.
constexpr int kBatchRows = 50;
constexpr size_t kBatchBytes = 64u << 20;
constexpr auto kBatchTime = std::chrono::seconds(1);

const char* const kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS documents (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  sha256 TEXT,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  status TEXT NOT NULL,
  message TEXT,
  reader TEXT,
  format TEXT,
  pages INTEGER,
  warnings TEXT,       -- JSON array
  properties TEXT,     -- JSON object
  parts TEXT,          -- JSON object: part name -> text
  parts_text TEXT,     -- the parts' texts, for the full-text index
  text TEXT,
  indexed_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);
CREATE VIRTUAL TABLE IF NOT EXISTS documents_fts USING fts5(
  text, parts_text, content='documents', content_rowid='id', tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER IF NOT EXISTS documents_ai AFTER INSERT ON documents BEGIN
  INSERT INTO documents_fts(rowid, text, parts_text) VALUES (new.id, new.text, new.parts_text);
END;
CREATE TRIGGER IF NOT EXISTS documents_ad AFTER DELETE ON documents BEGIN
  INSERT INTO documents_fts(documents_fts, rowid, text, parts_text) VALUES ('delete', old.id, old.text, old.parts_text);
END;
CREATE TRIGGER IF NOT EXISTS documents_au AFTER UPDATE OF text, parts_text ON documents BEGIN
  INSERT INTO documents_fts(documents_fts, rowid, text, parts_text) VALUES ('delete', old.id, old.text, old.parts_text);
  INSERT INTO documents_fts(rowid, text, parts_text) VALUES (new.id, new.text, new.parts_text);
END;
)SQL";

const char* const kUpsert = R"SQL(
INSERT INTO documents (path, sha256, size, mtime_ns, status, message, reader, format, pages, warnings, properties,
                       parts, parts_text, text)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)
ON CONFLICT(path) DO UPDATE SET sha256 = excluded.sha256, size = excluded.size, mtime_ns = excluded.mtime_ns,
  status = excluded.status, message = excluded.message, reader = excluded.reader, format = excluded.format,
  pages = excluded.pages, warnings = excluded.warnings, properties = excluded.properties, parts = excluded.parts,
  parts_text = excluded.parts_text, text = excluded.text,
  indexed_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')
)SQL";

struct TStatement {
  sqlite3_stmt* S = nullptr;
  ~TStatement() { sqlite3_finalize(S); }
};

std::string ErrorOf(sqlite3* Db) { return sqlite3_errmsg(Db); }

bool Exec(sqlite3* Db, const char* Sql, std::string& Error) {
  char* Message = nullptr;
  if (sqlite3_exec(Db, Sql, nullptr, nullptr, &Message) == SQLITE_OK) return true;
  Error = Message ? Message : ErrorOf(Db);
  sqlite3_free(Message);
  return false;
}

void BindText(sqlite3_stmt* S, int I, std::string_view V) {
  sqlite3_bind_text64(S, I, V.data(), V.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

struct TKnown {
  uint64_t Size;
  int64_t MTimeNs;
  std::string Sha256;
};

class TSqliteCatalog : public TCatalog {
public:
  ~TSqliteCatalog() override {
    std::string Ignored;
    if (FInTransaction) Exec(FDb, "COMMIT", Ignored);
    sqlite3_finalize(FUpsert);
    sqlite3_finalize(FTouch);
    sqlite3_close(FDb);
  }

  bool Open(const std::string& File, std::string& Error) {
    if (sqlite3_open_v2(File.c_str(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      Error = FDb ? ErrorOf(FDb) : "cannot open";
      return false;
    }
    sqlite3_busy_timeout(FDb, 10000);
    if (!Exec(FDb, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON", Error) ||
        !Exec(FDb, kSchema, Error))
      return false;
    if (sqlite3_prepare_v3(FDb, kUpsert, -1, SQLITE_PREPARE_PERSISTENT, &FUpsert, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(FDb, "UPDATE documents SET mtime_ns = ?2 WHERE path = ?1", -1, SQLITE_PREPARE_PERSISTENT,
                           &FTouch, nullptr) != SQLITE_OK) {
      Error = ErrorOf(FDb);
      return false;
    }
    TStatement Q;
    if (sqlite3_prepare_v2(FDb, "SELECT path, size, mtime_ns, sha256 FROM documents", -1, &Q.S, nullptr) !=
        SQLITE_OK) {
      Error = ErrorOf(FDb);
      return false;
    }
    int Rc;
    while ((Rc = sqlite3_step(Q.S)) == SQLITE_ROW) {
      auto Text = [&](int Col) {
        const unsigned char* P = sqlite3_column_text(Q.S, Col);
        return P ? std::string(reinterpret_cast<const char*>(P), static_cast<size_t>(sqlite3_column_bytes(Q.S, Col)))
                 : std::string();
      };
      FKnown[Text(0)] = TKnown{static_cast<uint64_t>(sqlite3_column_int64(Q.S, 1)), sqlite3_column_int64(Q.S, 2),
                               Text(3)};
    }
    if (Rc != SQLITE_DONE) {
      Error = ErrorOf(FDb);
      return false;
    }
    return true;
  }

  bool Unchanged(const std::string& Path, uint64_t Size, int64_t MTimeNs, const std::string& Sha256) const override {
    auto It = FKnown.find(Path);
    if (It == FKnown.end()) return false;
    if (!Sha256.empty()) return It->second.Sha256 == Sha256 && It->second.Size == Size;
    return It->second.Size == Size && It->second.MTimeNs == MTimeNs;
  }

  bool Add(const TCatalogEntry& En, std::string& Error) override {
    if (!Begin(Error)) return false;
    const TExtraction& E = *En.Extraction;
    std::string Warnings = "[", Parts = "{", PartsText, Properties;
    for (size_t I = 0; I < E.Warnings.size(); ++I) {
      if (I) Warnings.push_back(',');
      AppendJsonString(Warnings, E.Warnings[I]);
    }
    Warnings.push_back(']');
    for (size_t I = 0; I < E.Parts.size(); ++I) {
      if (I) Parts.push_back(',');
      AppendJsonString(Parts, E.Parts[I].Name);
      Parts.push_back(':');
      AppendJsonString(Parts, E.Parts[I].Text);
      if (I) PartsText.push_back('\n');
      PartsText += E.Parts[I].Text;
    }
    Parts.push_back('}');
    AppendPropertiesJson(Properties, E.HasProperties ? &E.Properties : nullptr);
    sqlite3_stmt* S = FUpsert;
    sqlite3_reset(S);
    BindText(S, 1, En.Path);
    if (En.Sha256.empty()) sqlite3_bind_null(S, 2);
    else BindText(S, 2, En.Sha256);
    sqlite3_bind_int64(S, 3, static_cast<sqlite3_int64>(En.Size));
    sqlite3_bind_int64(S, 4, En.MTimeNs);
    BindText(S, 5, ExtractStatusName(E.Status));
    BindText(S, 6, E.Message);
    BindText(S, 7, E.Reader);
    BindText(S, 8, E.MimeType);
    sqlite3_bind_int(S, 9, E.Pages);
    BindText(S, 10, Warnings);
    BindText(S, 11, Properties);
    BindText(S, 12, Parts);
    BindText(S, 13, PartsText);
    BindText(S, 14, E.Text);
    if (sqlite3_step(S) != SQLITE_DONE) {
      Error = ErrorOf(FDb);
      sqlite3_reset(S);
      return false;
    }
    sqlite3_reset(S);
    ++FRows;
    FBytes += E.Text.size() + PartsText.size();
    return MaybeCommit(Error);
  }

  bool Touch(const std::string& Path, int64_t MTimeNs, std::string& Error) override {
    if (!Begin(Error)) return false;
    sqlite3_reset(FTouch);
    BindText(FTouch, 1, Path);
    sqlite3_bind_int64(FTouch, 2, MTimeNs);
    bool Ok = sqlite3_step(FTouch) == SQLITE_DONE;
    if (!Ok) Error = ErrorOf(FDb);
    sqlite3_reset(FTouch);
    ++FRows;
    return Ok && MaybeCommit(Error);
  }

  bool Finish(bool Prune, uint64_t& Pruned, std::string& Error) override {
    Pruned = 0;
    if (Prune) {
      if (!Begin(Error)) return false;
      TStatement Del;
      if (sqlite3_prepare_v2(FDb, "DELETE FROM documents WHERE path = ?1", -1, &Del.S, nullptr) != SQLITE_OK) {
        Error = ErrorOf(FDb);
        return false;
      }
      for (const auto& [Path, Known] : FKnown) {
        struct stat S;
        if (stat(Path.c_str(), &S) == 0 || errno != ENOENT) continue;
        sqlite3_reset(Del.S);
        BindText(Del.S, 1, Path);
        if (sqlite3_step(Del.S) != SQLITE_DONE) {
          Error = ErrorOf(FDb);
          return false;
        }
        ++Pruned;
      }
    }
    if (FInTransaction && !Exec(FDb, "COMMIT", Error)) return false;
    FInTransaction = false;
    // Keeps the write-ahead log from growing run after run.
    std::string Ignored;
    Exec(FDb, "PRAGMA wal_checkpoint(TRUNCATE)", Ignored);
    return true;
  }

private:
  bool Begin(std::string& Error) {
    if (FInTransaction) return true;
    if (!Exec(FDb, "BEGIN IMMEDIATE", Error)) return false;
    FInTransaction = true;
    FRows = 0;
    FBytes = 0;
    FBegun = std::chrono::steady_clock::now();
    return true;
  }

  bool MaybeCommit(std::string& Error) {
    if (FRows < kBatchRows && FBytes < kBatchBytes && std::chrono::steady_clock::now() - FBegun < kBatchTime)
      return true;
    FInTransaction = false;
    return Exec(FDb, "COMMIT", Error);
  }

  sqlite3* FDb = nullptr;
  sqlite3_stmt* FUpsert = nullptr;
  sqlite3_stmt* FTouch = nullptr;
  std::unordered_map<std::string, TKnown> FKnown;
  bool FInTransaction = false;
  int FRows = 0;
  size_t FBytes = 0;
  std::chrono::steady_clock::time_point FBegun;
};

// A query of plain words: each word quoted, so punctuation is no syntax.
std::string QuoteWords(const std::string& Query) {
  std::string Out;
  size_t I = 0;
  while (I < Query.size()) {
    while (I < Query.size() && std::isspace(static_cast<unsigned char>(Query[I]))) ++I;
    size_t Start = I;
    while (I < Query.size() && !std::isspace(static_cast<unsigned char>(Query[I]))) ++I;
    if (I == Start) break;
    if (!Out.empty()) Out.push_back(' ');
    Out.push_back('"');
    for (size_t K = Start; K < I; ++K) {
      if (Query[K] == '"') Out.push_back('"');
      Out.push_back(Query[K]);
    }
    Out.push_back('"');
  }
  return Out;
}

const char* const kSearchUsage = "usage: docsift search CATALOG QUERY [--json] [--limit N]";

}  // namespace

std::unique_ptr<TCatalog> TCatalog::Open(const std::string& File, std::string& Error) {
  auto C = std::make_unique<TSqliteCatalog>();
  if (!C->Open(File, Error)) return nullptr;
  return C;
}

int SearchCommand(int argc, char** argv) {
  std::vector<std::string> Args;
  bool Json = false;
  long Limit = 20;
  for (int I = 1; I < argc; ++I) {
    std::string A = argv[I];
    if (A == "--json") {
      Json = true;
    } else if (A == "--limit" || A.rfind("--limit=", 0) == 0) {
      std::string V = A.size() > 7 && A[7] == '=' ? A.substr(8) : (I + 1 < argc ? argv[++I] : "");
      char* End = nullptr;
      Limit = std::strtol(V.c_str(), &End, 10);
      if (V.empty() || *End || Limit < 1 || Limit > 1000000) return UsageFailure("invalid --limit '" + V + "'");
    } else if (A == "-h" || A == "--help") {
      std::printf("%s\nPrints the best matches first (bm25): path and a snippet; --json writes one object per "
                  "hit.\nQUERY: words (all must occur), \"a phrase\", OR, NOT, prefix*.\nExit status: 0 with hits, "
                  "1 without, 2 for errors.\n",
                  kSearchUsage);
      return 0;
    } else if (A.size() > 1 && A[0] == '-' && Args.size() < 2) {
      return UsageFailure("unknown search option '" + A + "'");
    } else {
      Args.push_back(A);
    }
  }
  if (Args.size() < 2) return UsageFailure("search needs a catalog and a query");
  std::string Query = Args[1];
  for (size_t I = 2; I < Args.size(); ++I) Query += " " + Args[I];
  struct stat St;
  if (stat(Args[0].c_str(), &St) != 0) {
    std::fprintf(stderr, "docsift: %s: no such catalog\n", OneLine(Args[0]).c_str());
    return 2;
  }
  sqlite3* Db = nullptr;
  if (sqlite3_open_v2(Args[0].c_str(), &Db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "docsift: %s: %s\n", OneLine(Args[0]).c_str(), Db ? sqlite3_errmsg(Db) : "cannot open");
    sqlite3_close(Db);
    return 2;
  }
  sqlite3_busy_timeout(Db, 10000);
  bool Tty = !Json && isatty(1);
  std::string Sql = std::string("SELECT d.path, d.status, d.reader, bm25(documents_fts), snippet(documents_fts, -1, '") +
                    (Tty ? "\033[1m" : "[") + "', '" + (Tty ? "\033[0m" : "]") +
                    "', '...', 16) FROM documents_fts JOIN documents d ON d.id = documents_fts.rowid "
                    "WHERE documents_fts MATCH ?1 ORDER BY bm25(documents_fts) LIMIT ?2";
  sqlite3_stmt* S = nullptr;
  if (sqlite3_prepare_v2(Db, Sql.c_str(), -1, &S, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "docsift: %s: not a docsift catalog (%s)\n", OneLine(Args[0]).c_str(), sqlite3_errmsg(Db));
    sqlite3_close(Db);
    return 2;
  }
  std::string Out, FirstError;
  int Hits = 0;
  for (int Attempt = 0; Attempt < 2; ++Attempt) {
    std::string Q = Attempt == 0 ? Query : QuoteWords(Query);
    sqlite3_reset(S);
    BindText(S, 1, Q);
    sqlite3_bind_int64(S, 2, Limit);
    Out.clear();
    Hits = 0;
    int Rc;
    while ((Rc = sqlite3_step(S)) == SQLITE_ROW) {
      auto Col = [&](int C) {
        const unsigned char* P = sqlite3_column_text(S, C);
        return P ? std::string(reinterpret_cast<const char*>(P), static_cast<size_t>(sqlite3_column_bytes(S, C)))
                 : std::string();
      };
      std::string Snippet = Col(4);
      for (char& C : Snippet)
        if (C == '\n' || C == '\r' || C == '\t') C = ' ';
      Snippet.erase(0, std::min(Snippet.size(), Snippet.find_first_not_of(' ')));
      Snippet.erase(Snippet.find_last_not_of(' ') + 1);
      double Score = -sqlite3_column_double(S, 3);
      if (Json) {
        Out += "{\"path\":";
        AppendJsonString(Out, Col(0));
        char Buf[48];
        std::snprintf(Buf, sizeof Buf, ",\"score\":%.4f", Score);
        Out += Buf;
        Out += ",\"reader\":";
        AppendJsonString(Out, Col(2));
        Out += ",\"status\":";
        AppendJsonString(Out, Col(1));
        Out += ",\"snippet\":";
        AppendJsonString(Out, Snippet);
        Out += "}\n";
      } else {
        Out += OneLine(Col(0)) + "\n    " + Snippet + "\n";
      }
      ++Hits;
    }
    if (Rc == SQLITE_DONE) break;
    // A query that is no valid expression ("e-mail", "a.b") is taken as
    // plain words; the first message tells what was wrong.
    if (Attempt == 0) FirstError = sqlite3_errmsg(Db);
    if (Attempt == 1) {
      std::fprintf(stderr, "docsift: search: invalid query: %s\n", OneLine(FirstError).c_str());
      sqlite3_finalize(S);
      sqlite3_close(Db);
      return 2;
    }
  }
  sqlite3_finalize(S);
  sqlite3_close(Db);
  if (std::fwrite(Out.data(), 1, Out.size(), stdout) != Out.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "docsift: standard output: write error\n");
    return 2;
  }
  return Hits ? 0 : 1;
}

}  // namespace docsift::cli

#else  // without SQLite

#include "cli/Commands.h"
#include "cli/Options.h"

namespace docsift::cli {

std::unique_ptr<TCatalog> TCatalog::Open(const std::string&, std::string& Error) {
  Error = "this docsift was built without SQLite (install libsqlite3-dev and rebuild)";
  return nullptr;
}

int SearchCommand(int, char**) {
  return UsageFailure("search needs a docsift built with SQLite (install libsqlite3-dev and rebuild)");
}

}  // namespace docsift::cli

#endif
