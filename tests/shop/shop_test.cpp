// The shop database against a real PostgreSQL server, started for these tests in a folder
// of their own: the outbox's bookkeeping, the faults a bench meets, the roles, and the fleet
// reports.

#include "shop/fleet.h"
#include "shop/outbox.h"
#include "shop/shop_database.h"

#include "history/history_file.h"
#include "history/history_record.h"
#include "tests/support/environment_variable.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace fieldkit::shop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string gServerScript;
std::string gServerDir;
std::string gPort;
int gDatabases = 0;

std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs SQL in a database as the superuser, or as a login role whose password is bench-secret.
int sql(const std::string& database, const std::string& statement, const std::string& role = {})
{
    return std::system((gServerScript + " sql " + gServerDir + " " + database + " " + shellQuoted(statement) + " " +
                        role + " > /dev/null 2>&1")
                           .c_str());
}

std::string connectionTo(const std::string& database, const std::string& user = "fieldkit")
{
    return "host=127.0.0.1 port=" + gPort + " user=" + user + " dbname=" + database;
}

// A new empty database, so each test sees the tables made from nothing.
std::string newDatabaseNamed(const std::string& options = {})
{
    const std::string name = "shop" + std::to_string(++gDatabases);
    EXPECT_EQ(sql("postgres", "CREATE DATABASE " + name + " OWNER fieldkit " + options), 0);
    return name;
}

std::string newDatabase(const std::string& options = {})
{
    return connectionTo(newDatabaseNamed(options));
}

history::Record runRecord(const std::string& started, std::uint32_t esn, const std::string& command,
                          const std::string& result, const std::string& bench, const std::string& settingsVersion = {},
                          int pages = 0, const std::string& boardVersion = "R07.10.00")
{
    history::Record record;
    record["schema"] = 1;
    record["id"] = history::newRecordId();
    record["command"] = command;
    record["started"] = started;
    record["seconds"] = 60.5;
    record["host"] = "host-of-" + bench;
    record["bench"] = bench;
    record["esn"] = esn;
    record["board_version"] = boardVersion.empty() ? history::Record() : history::Record(boardVersion);
    record["settings_version"] = settingsVersion.empty() ? history::Record() : history::Record(settingsVersion);
    record["result"] = result;
    record["failure_kind"] = result == "failure" ? history::Record("erase_block") : history::Record();
    record["message"] = result == "failure" ? history::Record("Failed to erase block 8.\n\nPlease turn the radio off")
                                            : history::Record();
    record["stage"] = result == "success" ? "done" : "reading_board";
    record["pages_written"] = pages;
    return record;
}

class Bench {
public:
    explicit Bench(const std::string& name) : file(fs::temp_directory_path() / ("fieldkit-shop-" + name) / "history.jsonl")
    {
        fs::remove_all(file.parent_path());
        fs::create_directories(file.parent_path());
    }
    ~Bench() { fs::remove_all(file.parent_path()); }
    void append(const history::Record& record) const { ASSERT_FALSE(history::appendRecord(file, record)); }
    void appendLine(const std::string& line) const { std::ofstream(file, std::ios::app | std::ios::binary) << line; }
    // Many runs at once, written as one.
    std::set<std::string> appendRuns(int count, const std::string& bench, const std::string& message = {}) const
    {
        std::set<std::string> ids;
        std::string lines;
        for (int run = 0; run < count; ++run) {
            auto record = runRecord("2026-03-01T09:00:00Z", static_cast<std::uint32_t>(run), "info", "success", bench);
            if (!message.empty())
                record["message"] = message;
            ids.insert(record["id"].get<std::string>());
            lines += record.dump() + '\n';
        }
        appendLine(lines);
        return ids;
    }
    std::string contents() const
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path file;
};

PushReport push(const Bench& bench, const std::string& connection, Bounds bounds = {})
{
    SystemClock clock;
    return pushWaitingRecords(bench.file, connection, clock, bounds);
}

history::HistoryContents stored(const std::string& connection, std::size_t* conflicting = nullptr)
{
    SystemClock clock;
    Database database(clock);
    history::HistoryContents contents;
    EXPECT_FALSE(database.open(connection));
    EXPECT_FALSE(database.readRecords({}, &contents, conflicting));
    return contents;
}

std::multiset<std::string> idsIn(const history::HistoryContents& contents)
{
    std::multiset<std::string> ids;
    for (const auto& record : contents.records)
        ids.insert(record.record.value("id", ""));
    return ids;
}

TEST(Outbox, SendsWhatWaitsOnceAndAgainWhenTheNoteIsLostOrTheDatabaseLostRecords)
{
    const std::string name = newDatabaseNamed();
    const std::string connection = connectionTo(name);
    Bench bench("outbox");
    bench.append(runRecord("2026-03-01T09:00:00Z", 7, "info", "success", "north"));
    // A record from before records had ids: sent under an id made from its line.
    bench.appendLine(R"({"schema":1,"command":"info","started":"2026-02-01T09:00:00Z","host":"old-bench","esn":8,"result":"success"})"
                     "\n");
    bench.appendLine("{\"schema\":1,\"command\":\"upg\n");                  // damaged: skipped, not sent
    bench.append(runRecord("2026-03-01T10:00:00Z", 7, "upgrade", "success", "north", "R09.00.00", 96));

    PushReport first = push(bench, connection);
    ASSERT_FALSE(first.failure) << first.failure->text;
    EXPECT_EQ(first.sent, 3u);
    EXPECT_EQ(first.alreadyStored, 0u);
    EXPECT_EQ(first.skippedLines, 1u);
    const auto contents = stored(connection);
    ASSERT_EQ(contents.records.size(), 3u);
    EXPECT_EQ(idsIn(contents).size(), 3u);
    EXPECT_EQ(history::benchOf(contents.records[0].record), "old-bench");

    // Nothing waits now; a crash between sending and noting sends again, stored once.
    EXPECT_EQ(push(bench, connection).sent, 0u);
    fs::remove(sentNoteFile(bench.file));
    const PushReport again = push(bench, connection);
    EXPECT_EQ(again.sent, 3u);
    EXPECT_EQ(again.alreadyStored, 3u);
    EXPECT_EQ(idsIn(stored(connection)), idsIn(contents));

    // The database restored from a backup that lacks the newest records: sent again.
    bench.append(runRecord("2026-03-02T10:00:00Z", 9, "info", "failure", "north"));
    bench.append(runRecord("2026-03-02T11:00:00Z", 9, "info", "success", "north"));
    EXPECT_EQ(push(bench, connection).sent, 2u);
    ASSERT_EQ(sql(name, "DELETE FROM fieldkit_history WHERE esn = 9"), 0);
    const PushReport restored = push(bench, connection);
    EXPECT_TRUE(restored.sentAgain);
    EXPECT_EQ(restored.sent - restored.alreadyStored, 2u);
    EXPECT_EQ(stored(connection).records.size(), 5u);

    // A file rewritten with other records is read from its start; another database gets all.
    fs::remove(bench.file);
    bench.append(runRecord("2026-03-03T10:00:00Z", 10, "info", "success", "north"));
    EXPECT_EQ(push(bench, connection).sent, 1u);
    EXPECT_EQ(stored(connection).records.size(), 6u);
    EXPECT_EQ(push(bench, newDatabase()).sent, 1u);
}

TEST(Outbox, RecordsOfARunDuringAnOutageWaitAndAreSentOnceAfterIt)
{
    const std::string connection = newDatabase();
    const testing::EnvironmentVariable named(kDatabaseVariable, connection);
    Bench bench("outage");
    bench.append(runRecord("2026-03-01T09:00:00Z", 7, "info", "success", "north"));
    EXPECT_TRUE(sendWaitingRecords(bench.file).empty());

    ASSERT_EQ(std::system((gServerScript + " pause " + gServerDir).c_str()), 0);
    bench.append(runRecord("2026-03-01T10:00:00Z", 7, "upgrade", "success", "north", "R09.00.00", 96));
    const std::string before = bench.contents();
    const auto warnings = sendWaitingRecords(bench.file);
    ASSERT_EQ(std::system((gServerScript + " resume " + gServerDir).c_str()), 0);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("The history was not sent to the shop database: the shop database cannot be reached: "),
              std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("wait on this bench"), std::string::npos);
    EXPECT_EQ(bench.contents(), before);

    const PushReport report = push(bench, connection);
    EXPECT_EQ(report.sent, 1u);
    EXPECT_EQ(report.alreadyStored, 0u);
    EXPECT_EQ(stored(connection).records.size(), 2u);
}

TEST(Outbox, BenchesPushingAtOnceIntoAnEmptyDatabaseStoreEveryRecordOnce)
{
    const std::string connection = newDatabase();
    std::vector<std::unique_ptr<Bench>> benches;
    std::set<std::string> written;
    for (const char* name : {"east", "west"}) {
        benches.push_back(std::make_unique<Bench>(name));
        written.merge(benches.back()->appendRuns(1500, name));
    }
    // Each bench twice, all four at once: the tables are made once, every record stored once.
    std::array<PushReport, 4> reports;
    std::vector<std::thread> pushes;
    for (std::size_t i = 0; i < reports.size(); ++i)
        pushes.emplace_back([&, i] { reports[i] = push(*benches[i % 2], connection); });
    for (auto& thread : pushes)
        thread.join();
    for (const auto& report : reports)
        EXPECT_FALSE(report.failure) << report.failure->text;
    const auto ids = idsIn(stored(connection));
    EXPECT_EQ(ids.size(), 3000u);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), written);
}

TEST(Outbox, APushWithATimeLimitStopsBetweenBatchesAndTheNextSendsTheRest)
{
    const std::string name = newDatabaseNamed();
    const std::string connection = connectionTo(name);
    Bench bench("slow");
    bench.append(runRecord("2026-03-01T09:00:00Z", 7, "info", "success", "north"));
    ASSERT_FALSE(push(bench, connection).failure);
    // A server that takes a second for every statement that stores records.
    ASSERT_EQ(sql(name, "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS "
                        "$$ BEGIN PERFORM pg_sleep(1); RETURN NULL; END $$; "
                        "CREATE TRIGGER slow AFTER INSERT ON fieldkit_history EXECUTE FUNCTION slow()"),
              0);
    // Records of 200 KB: five to a batch, four batches; the push after a run has time for two.
    const auto ids = bench.appendRuns(20, "north", std::string(200'000, 'm'));

    const auto start = std::chrono::steady_clock::now();
    const PushReport limited = push(bench, connection, Bounds{kPushAfterRun, 5000ms, kPushAfterRun});
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPushAfterRun + 500ms);
    EXPECT_FALSE(limited.failure) << limited.failure->text;
    EXPECT_TRUE(limited.unfinished);
    EXPECT_GT(limited.sent, 0u);
    EXPECT_LT(limited.sent, 20u);

    const PushReport rest = push(bench, connection);
    EXPECT_EQ(limited.sent + rest.sent, 20u); // what was noted is not sent twice
    EXPECT_EQ(stored(connection).records.size(), 21u);
}

// A port where the kernel takes connections that nobody ever answers.
class SilentServer {
public:
    SilentServer() : socket_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(socket_, 4), 0);
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(socket_); }
    int port = 0;

private:
    int socket_;
};

struct FaultRow {
    const char* name;
    std::string connection; // {port} and {silent} stand for the servers'; {db} for a new database
    const char* password;
    std::optional<FailureKind> kind; // the push fails so; else every good record arrives
    const char* says;                // in the failure, or in why a record was set aside
    std::string line = {};           // a record among 1,500 good ones
    std::size_t setAside = 0;
    std::size_t conflicts = 0;
    bool noteIsAFolder = false;
};

void PrintTo(const FaultRow& row, std::ostream* out)
{
    *out << row.name;
}

class ShopFault : public ::testing::TestWithParam<FaultRow> {};

TEST_P(ShopFault, NeverLosesNorBlocksARecordNorShowsASecret)
{
    const FaultRow& row = GetParam();
    const SilentServer silent;
    const std::vector<std::pair<std::string, std::string>> marks{
        {"{port}", gPort},
        {"{silent}", std::to_string(silent.port)},
        {"{db}", row.connection.find("{db}") != std::string::npos ? newDatabaseNamed() : ""},
        {"{latin1}", row.connection.find("{latin1}") != std::string::npos
                         ? newDatabaseNamed("ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0")
                         : ""}};
    const auto filled = [&marks](std::string text) {
        for (const auto& [mark, value] : marks)
            if (const auto at = text.find(mark); at != std::string::npos)
                text.replace(at, mark.size(), value);
        return text;
    };
    const std::string connection = filled(row.connection);
    const testing::EnvironmentVariable password("PGPASSWORD", row.password);
    Bench bench(std::string("fault-") + row.name);
    const auto good = bench.appendRuns(700, "north");
    if (!row.line.empty())
        bench.appendLine(row.line + '\n');
    const auto after = bench.appendRuns(800, "north");
    if (row.noteIsAFolder)
        fs::create_directories(sentNoteFile(bench.file));
    const std::string before = bench.contents();

    const auto start = std::chrono::steady_clock::now();
    const PushReport report = push(bench, connection, Bounds{1000ms, 5000ms, std::nullopt});
    const auto took = std::chrono::steady_clock::now() - start;

    const std::string says = row.setAside > 0 ? (report.setAside.empty() ? "" : report.setAside[0].reason)
                                              : report.failure ? report.failure->text : "";
    EXPECT_NE(says.find(filled(row.says)), std::string::npos) << says;
    for (const char* secret : {"bench-secret", "wrong-secret", "in-string-secret", "zzsecret"})
        EXPECT_EQ(says.find(secret), std::string::npos) << says;
    EXPECT_EQ(bench.contents(), before);
    if (row.kind) {
        ASSERT_TRUE(report.failure);
        EXPECT_EQ(report.failure->kind, *row.kind);
        EXPECT_LT(took, 2500ms);
        EXPECT_EQ(report.sent, 0u);
        EXPECT_EQ(fs::is_regular_file(sentNoteFile(bench.file)), false);
        return;
    }
    ASSERT_FALSE(report.failure) << report.failure->text;
    ASSERT_EQ(report.setAside.size(), row.setAside);
    EXPECT_EQ(report.conflicts.size(), row.conflicts);
    std::size_t conflicting = 0;
    const auto ids = idsIn(stored(connection, &conflicting));
    EXPECT_EQ(conflicting, row.conflicts);
    for (const auto& id : good)
        EXPECT_EQ(ids.count(id), 1u);
    for (const auto& id : after)
        EXPECT_EQ(ids.count(id), 1u);
    if (row.setAside > 0) {
        std::ifstream setAside(setAsideFile(bench.file));
        const std::string kept{std::istreambuf_iterator<char>(setAside), {}};
        EXPECT_NE(kept.find(report.setAside[0].id), std::string::npos) << kept;
    }
    // Nothing waits, and nothing is set aside twice.
    const PushReport again = push(bench, connection);
    EXPECT_EQ(again.sent + again.setAside.size() + again.skippedLines, 0u);
}

const std::string kGoodStart = R"({"schema":1,"id":"5f0c4a40-6f5e-4d7a-9a65-0c1d2e3f4a5b","command":"info","result":"success",)";

INSTANTIATE_TEST_SUITE_P(
    EveryFault, ShopFault,
    ::testing::Values(
        FaultRow{"WrongPassword", "host=127.0.0.1 port={port} user=fieldkit dbname=shop", "wrong-secret",
                 FailureKind::Connect, "password authentication failed for user \"fieldkit\""},
        FaultRow{"UnknownDatabase", "postgresql://fieldkit@127.0.0.1:{port}/nosuch", "bench-secret", FailureKind::Connect,
                 "database \"nosuch\" does not exist"},
        FaultRow{"NobodyListening", "host=127.0.0.1 port=1 user=fieldkit", "bench-secret", FailureKind::Connect,
                 "the shop database cannot be reached: connection to server at \"127.0.0.1\", port 1 failed"},
        FaultRow{"SilentServer", "host=127.0.0.1 port={silent} user=fieldkit", "bench-secret", FailureKind::Timeout,
                 "the shop database at 127.0.0.1:{silent}/fieldkit did not answer the connection request within 1 second"},
        // A password, wherever it hides, is refused before anything is sent, and never shown.
        FaultRow{"BadConnectionString", "host=127.0.0.1 port", "bench-secret", FailureKind::BadConnectionString,
                 "connection string cannot be read: it must be key=value pairs"},
        FaultRow{"UnclosedBracketInUri", "postgresql://fieldkit@[127.0.0.1:{port}/shop", "bench-secret",
                 FailureKind::BadConnectionString, "URI cannot be read"},
        FaultRow{"PasswordInString", "host=127.0.0.1 port={port} password=in-string-secret", "bench-secret",
                 FailureKind::PasswordInString, "connection string (password=) holds a password"},
        FaultRow{"PasswordInUriThatCannotBeRead", "postgresql://fieldkit:bench%zzsecret@127.0.0.1:{port}/shop",
                 "bench-secret", FailureKind::PasswordInString, "URI (user:password@) holds a password"},
        FaultRow{"UriWithPasswordInDbname", "dbname='postgresql://fieldkit:in-string-secret@127.0.0.1:{port}/shop'",
                 "bench-secret", FailureKind::PasswordInString, "dbname (a URI with user:password@ inside it)"},
        FaultRow{"TlsKeyPassword", "host=127.0.0.1 port={port} user=fieldkit sslpassword=in-string-secret", "bench-secret",
                 FailureKind::PasswordInString, "sslpassword="},
        FaultRow{"PasswordInServiceFile", "service=leaky", "bench-secret", FailureKind::PasswordInString,
                 "the entry of service leaky in the service file holds a password"},
        // The note of what was sent cannot be read: said, and nothing is sent twice over.
        FaultRow{"NoteIsAFolder", "host=127.0.0.1 port={port} user=fieldkit dbname={db}", "bench-secret",
                 FailureKind::LocalFile, "the note of what was sent cannot be read", {}, 0, 0, true},
        // One record the database cannot take is set aside; all the others arrive.
        FaultRow{"ImpossibleDate", "host=127.0.0.1 port={port} user=fieldkit dbname={db}", "bench-secret", std::nullopt,
                 "its start time is not a real UTC time: 2026-04-31T08:00:00Z",
                 kGoodStart + R"("started":"2026-04-31T08:00:00Z"})", 1},
        FaultRow{"EsnOutOfRange", "host=127.0.0.1 port={port} user=fieldkit dbname={db}", "bench-secret", std::nullopt,
                 "its ESN is not a number from 0 to 4294967295",
                 kGoodStart + R"("started":"2026-03-01T08:00:00Z","esn":4294967296})", 1},
        FaultRow{"NulInAKey", "host=127.0.0.1 port={port} user=fieldkit dbname={db}", "bench-secret", std::nullopt, "",
                 kGoodStart + R"("started":"2026-03-01T08:00:00Z","extra":{"a\u0000b":"c\u0000"}})"},
        FaultRow{"NestedTooDeep", "host=127.0.0.1 port={port} user=fieldkit dbname={db}", "bench-secret", std::nullopt, "",
                 kGoodStart + R"("started":"2026-03-01T08:00:00Z","extra":)" + std::string(300'000, '[') +
                     std::string(300'000, ']') + "}"},
        // Only the server knows it cannot hold the text: the batch is split until the record is found.
        FaultRow{"TextTheServerCannotHold", "host=127.0.0.1 port={port} user=fieldkit dbname={latin1}", "bench-secret",
                 std::nullopt, "has no equivalent in encoding \"LATIN1\"",
                 kGoodStart + R"("started":"2026-03-01T08:00:00Z","message":")" + "\xE4\xB8\xAD" + R"("})", 1},
        // One id, other contents: the first stays, the other is kept beside it, and both are shown.
        FaultRow{"ConflictingCopy", "host=127.0.0.1 port={port} user=fieldkit dbname={db}", "bench-secret", std::nullopt,
                 "", kGoodStart + R"("started":"2026-03-01T08:00:00Z"})" + "\n" + kGoodStart +
                         R"("started":"2026-03-01T08:00:00Z","bench":"south"})",
                 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Schema, AnOlderOneIsBroughtForwardANewerOneRefused)
{
    const std::string name = newDatabaseNamed();
    const std::string connection = connectionTo(name);
    // The tables as the first shop-wide FieldKit made them, with one of its records.
    ASSERT_EQ(sql(name,
                  "CREATE TABLE fieldkit_schema (version integer NOT NULL, database_id uuid NOT NULL, created "
                  "timestamptz NOT NULL DEFAULT now()); INSERT INTO fieldkit_schema VALUES (1, gen_random_uuid()); "
                  "CREATE TABLE fieldkit_history (id uuid PRIMARY KEY, started timestamptz NOT NULL, esn bigint, result "
                  "text NOT NULL, command text NOT NULL, bench text NOT NULL, record jsonb NOT NULL, received "
                  "timestamptz NOT NULL DEFAULT now()); INSERT INTO fieldkit_history (id, started, esn, result, "
                  "command, bench, record) VALUES (gen_random_uuid(), '2026-01-01', 5, 'success', 'info', 'old', "
                  "'{\"schema\":1,\"command\":\"info\",\"started\":\"2026-01-01T00:00:00Z\",\"result\":\"success\","
                  "\"esn\":5,\"board_version\":\"R09.00.00\"}'); ALTER TABLE fieldkit_history OWNER TO fieldkit; "
                  "ALTER TABLE fieldkit_schema OWNER TO fieldkit",
                  {}),
              0);
    Bench bench("older");
    bench.append(runRecord("2026-03-01T09:00:00Z", 7, "info", "success", "north"));
    const PushReport forward = push(bench, connection);
    ASSERT_FALSE(forward.failure) << forward.failure->text;
    EXPECT_EQ(stored(connection).records.size(), 2u);
    SystemClock clock;
    Database database(clock);
    ASSERT_FALSE(database.open(connection));
    std::vector<RadioState> radios;
    ASSERT_FALSE(database.readFleet(std::nullopt, &radios));
    ASSERT_EQ(radios.size(), 2u);
    EXPECT_EQ(radios[0].firmware, "R09.00.00"); // the old record, read through the new columns

    ASSERT_EQ(sql(name, "UPDATE fieldkit_schema SET version = 3"), 0);
    bench.append(runRecord("2026-03-01T10:00:00Z", 7, "info", "success", "north"));
    const PushReport newer = push(bench, connection);
    ASSERT_TRUE(newer.failure);
    EXPECT_EQ(newer.failure->kind, FailureKind::NewerSchema);
    EXPECT_NE(newer.failure->text.find("tables are of version 3, set up by a newer FieldKit"), std::string::npos);
}

TEST(Schema, SetUpLetsABenchOnlyAddRecordsAndAReaderOnlyReadThem)
{
    const std::string name = newDatabaseNamed();
    {
        const testing::EnvironmentVariable password("PGPASSWORD", "superuser-secret");
        SystemClock clock;
        Database administrator(clock);
        ASSERT_FALSE(administrator.open(connectionTo(name, "postgres")));
        const auto failure = administrator.setUp("fieldkit_bench", "fieldkit_reader");
        ASSERT_FALSE(failure) << failure->text;
    }
    ASSERT_EQ(sql("postgres", "CREATE ROLE north LOGIN PASSWORD 'bench-secret' IN ROLE fieldkit_bench; "
                              "CREATE ROLE manager LOGIN PASSWORD 'bench-secret' IN ROLE fieldkit_reader"),
              0);
    Bench bench("roles");
    bench.append(runRecord("2026-03-01T09:00:00Z", 7, "info", "success", "north"));
    const PushReport pushed = push(bench, connectionTo(name, "north"));
    ASSERT_FALSE(pushed.failure) << pushed.failure->text;
    EXPECT_EQ(pushed.sent, 1u);
    // The server says who stored it and from where, whatever the record claims.
    EXPECT_EQ(sql(name, "DO $$ BEGIN IF (SELECT count(*) FROM fieldkit_history WHERE stored_by = 'north' AND "
                        "stored_from = '127.0.0.1') <> 1 THEN RAISE 'not stored by north'; END IF; END $$"),
              0);
    fs::remove(sentNoteFile(bench.file));
    EXPECT_EQ(push(bench, connectionTo(name, "north")).alreadyStored, 1u);
    EXPECT_NE(sql(name, "DELETE FROM fieldkit_history", "north"), 0);
    EXPECT_NE(sql(name, "UPDATE fieldkit_history SET bench = 'x'", "north"), 0);
    EXPECT_NE(sql(name, "SELECT record FROM fieldkit_history", "north"), 0);

    EXPECT_EQ(stored(connectionTo(name, "manager")).records.size(), 1u);
    EXPECT_NE(sql(name, "DELETE FROM fieldkit_history", "manager"), 0);
    fs::remove(sentNoteFile(bench.file));
    const PushReport reader = push(bench, connectionTo(name, "manager"));
    ASSERT_TRUE(reader.failure);
    EXPECT_EQ(reader.failure->kind, FailureKind::Permission);
}

TEST(Fleet, EachRadiosStateComesFromItsNewestRecordAsReceivedWithFailuresPerBench)
{
    const std::string connection = newDatabase();
    Bench north("north"), south("south");
    // Radio 1: upgraded to R09, then an upgrade failed after writing 12 pages.
    // Radio 2: only read, on R09. Radio 3: read on R09, later read on R07.
    // Radio 4: a bench whose clock runs years ahead recorded an upgrade to R08 first; a read
    // on R09 reached the server later. Radio 5: an upgrade declined before the erase.
    north.append(runRecord("2026-03-01T09:00:00Z", 1, "upgrade", "success", "north", "R09.00.00", 1536));
    north.append(runRecord("2026-03-01T09:00:00Z", 2, "info", "success", "north", {}, 0, "R09.00.00"));
    north.append(runRecord("2026-03-01T09:00:00Z", 3, "info", "success", "north", {}, 0, "R09.00.00"));
    south.append(runRecord("2031-03-01T09:00:00Z", 4, "upgrade", "success", "south", "R08.00.00", 1536));
    ASSERT_FALSE(push(north, connection).failure);
    ASSERT_FALSE(push(south, connection).failure);
    auto failed = runRecord("2026-03-02T09:00:00Z", 1, "upgrade", "failure", "south", "R09.00.00", 12, "R09.00.00");
    failed["stage"] = "writing_application";
    failed["failure_kind"] = "application_write";
    failed["message"] = "Failed to write\x1b[2J page";
    south.append(failed);
    south.append(runRecord("2026-03-02T09:00:00Z", 3, "info", "success", "south", {}, 0, "R07.10.00"));
    auto declined = runRecord("2026-03-02T09:00:00Z", 5, "upgrade", "declined", "south", "R09.00.00", 0, "R07.10.00");
    declined["stage"] = "reading_board";
    south.append(declined);
    north.append(runRecord("2026-03-02T09:00:00Z", 4, "info", "success", "north", {}, 0, "R09.00.00"));
    ASSERT_FALSE(push(south, connection).failure);
    ASSERT_FALSE(push(north, connection).failure);

    SystemClock clock;
    Database database(clock);
    ASSERT_FALSE(database.open(connection));
    std::vector<RadioState> everyRadio, toDo;
    ASSERT_FALSE(database.readFleet(std::nullopt, &everyRadio));
    ASSERT_FALSE(database.readFleet("R09.00.00", &toDo));
    std::map<std::uint32_t, std::string> states;
    for (const auto& radio : everyRadio)
        states[radio.esn] = radio.firmware + " " + (radio.state == FirmwareState::Incomplete ? "incomplete"
                                                    : radio.state == FirmwareState::Written  ? "written"
                                                                                             : "read") +
                            " " + radio.bench + " " + radio.started;
    EXPECT_EQ(states, (std::map<std::uint32_t, std::string>{{1, " incomplete south 2026-03-02T09:00:00Z"},
                                                            {2, "R09.00.00 read north 2026-03-01T09:00:00Z"},
                                                            {3, "R07.10.00 read south 2026-03-02T09:00:00Z"},
                                                            {4, "R09.00.00 read north 2026-03-02T09:00:00Z"},
                                                            {5, "R07.10.00 read south 2026-03-02T09:00:00Z"}}));
    std::set<std::uint32_t> toDoEsns;
    for (const auto& radio : toDo)
        toDoEsns.insert(radio.esn);
    EXPECT_EQ(toDoEsns, (std::set<std::uint32_t>{1, 3, 5}));

    // The report as a manager sees it: the incomplete radio said so, its control characters
    // written out in the CSV too; a record dated after its receipt flagged.
    std::ostringstream table, csv;
    writeFleet(table, ReportFormat::Table, {toDo.front()});
    EXPECT_NE(table.str().find("incomplete  incomplete  2026-03-02T09:00:00Z"), std::string::npos) << table.str();
    writeFleet(csv, ReportFormat::Csv, {toDo.front()});
    EXPECT_NE(csv.str().find(",south,upgrade,failure,Failed to write\\x1b[2J page\r\n"), std::string::npos) << csv.str();
    EXPECT_EQ(timeNoteOf(-5.0 * 365 * 86400), "bench clock ahead 1825 d");
    EXPECT_EQ(timeNoteOf(3 * 3600), "arrived 3 h late");
    EXPECT_EQ(timeNoteOf(30), "");

    std::vector<BenchFailures> benches;
    ASSERT_FALSE(database.readFailures(std::nullopt, &benches));
    ASSERT_EQ(benches.size(), 2u);
    EXPECT_EQ(benches[0].bench, "south");
    EXPECT_EQ(std::make_tuple(benches[0].runs, benches[0].failures, benches[0].afterErase, benches[0].radios),
              std::make_tuple(4u, 1u, 1u, 1u));
    EXPECT_EQ(benches[0].kinds, "application_write 1");
    EXPECT_EQ(std::make_tuple(benches[1].bench, benches[1].failures), std::make_tuple(std::string("north"), 0u));
    std::vector<BenchFailures> none;
    ASSERT_FALSE(database.readFailures("2999-01-01T00:00:00Z", &none));
    EXPECT_TRUE(none.empty());
}

} // namespace
} // namespace fieldkit::shop

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    using namespace fieldkit::shop;
    gServerScript = FIELDKIT_PG_SERVER_SCRIPT;
    gServerDir = "/tmp/fieldkit-shop-server-" + std::to_string(::getpid());
    FILE* started = ::popen((gServerScript + " start " + gServerDir).c_str(), "r");
    char port[16] = {};
    const bool read = started != nullptr && std::fgets(port, sizeof port, started) != nullptr;
    const int status = started != nullptr ? ::pclose(started) : -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        return 77; // the script said why
    if (!read || status != 0) {
        std::fprintf(stderr, "The test server did not start: see %s\n", gServerDir.c_str());
        return 1;
    }
    gPort = std::string(port, std::strcspn(port, "\n"));
    // A service whose entry holds a password, which a bench must refuse to use.
    const std::string services = gServerDir + "/pg_service.conf";
    std::ofstream(services) << "[leaky]\nhost=127.0.0.1\nport=" << gPort
                            << "\nuser=fieldkit\ndbname=shop\npassword=in-string-secret\n";
    ::setenv("PGSERVICEFILE", services.c_str(), 1);
    ::setenv("PGPASSWORD", "bench-secret", 1);
    ::unsetenv(kDatabaseVariable);
    const int result = RUN_ALL_TESTS();
    std::system((gServerScript + " stop " + gServerDir + " > /dev/null").c_str());
    return result;
}
