// The scheduled tasks: what a schedule and a command may be, the cron file's
// text, and the commands' effect on the table, the file and the journal.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/config.h"
#include "core/file.h"
#include "panelcron/panelcron.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

// db migrate's lists without the other system steps' lines: only what the
// scheduled tasks added.
std::string panelLines(const nlohmann::json& migrated) {
  nlohmann::json item = migrated["results"]["db"][0], out = nlohmann::json::object();
  for (const char* list : {"system_applied", "system_warnings"}) {
    out[list] = nlohmann::json::array();
    for (const auto& line : item[list])
      if (line.get<std::string>().rfind("panel ", 0) == 0) out[list].push_back(line);
  }
  return out.dump();
}

using nlohmann::json;
namespace pc = panelcron;

TEST(PanelCronSchedule, AcceptsOnlyWhatCronReads) {
  struct Case {
    const char* schedule;
    bool valid;
  } cases[] = {
      {"* * * * *", true},
      {"*/5 1-3,22 * * *", true},
      {"0 6 * * 0,7", true},
      {"59 23 31 12 7", true},
      {"0-59/15 0 1 1-12/2 1-5", true},
      {"0 6 * *", false},
      {"0 6 * * * *", false},
      {"0  6 * * *", false},
      {" 0 6 * * *", false},
      {"0 6 * * * ", false},
      {"0\t6 * * *", false},
      {"@daily", false},
      {"0 6 * * MON", false},
      {"99 * * * *", false},
      {"5/10 * * * *", false},
      {"*/0 * * * *", false},
      {"1,,2 * * * *", false},
      {"1, * * * *", false},
      {"- * * * *", false},
      {"0-60 * * * *", false},
      {"* 24 * * *", false},
      {"* * 0 * *", false},
      {"* * * 13 *", false},
      {"* * * * 8", false},
      {"5-3 * * * *", false},
      {"*-5 * * * *", false},
      {"00000000001 * * * *", false},
  };
  for (const Case& c : cases) EXPECT_EQ(pc::validSchedule(c.schedule), c.valid) << c.schedule;
}

std::string commandError(const std::string& command) {
  try {
    pc::validCommand(command);
    return "ok";
  } catch (const pc::InvalidCommand& e) {
    return e.what();
  }
}

TEST(PanelCronCommand, RunsOnlyWhatTheAdminPanelMay) {
  const std::string line = "the command must be a single line of plain words";
  const std::string plain =
      "only letters, digits and _ . = : / @ , + - are allowed, separated by single spaces (no "
      "shell syntax)";
  std::string fits = "audit prune --days=" + std::string(500 - 19, '1');
  struct Case {
    std::string command, want;
  } cases[] = {
      {"audit prune --days=30", "ok"},
      {"backup database create", "ok"},
      {fits, "ok"},
      {fits + "1", line},
      {"", line},
      {" wireguard collect", line},
      {"wireguard collect\n", line},
      {"wireguard  collect", plain},
      {"wireguard collect; rm x", plain},
      {"wireguard $(id)", plain},
      {"wireguard\ncollect", plain},
      {"panelCron list", "a task cannot edit the scheduled tasks"},
      {"db migrate", "the admin panel may not run \"db\""},
      {"backup database restore --name=x", "this backup command is not allowed from the panel"},
      {"wireguard collect --output=json", "--output is set by the broker"},
      {"wireguard collect --actor=x", "--actor is set by the broker"},
      {"wireguard collect x", "arguments must be --flag=value"},
      {"metrics --textfile=/var/lib/prometheus/node-exporter/quorix.prom", "ok"},
      {"metrics --textfile=/root/.ssh/authorized_keys",
       "from the panel, metrics writes only /var/lib/prometheus/node-exporter/NAME.prom"},
  };
  for (const Case& c : cases) EXPECT_EQ(commandError(c.command), c.want) << c.command;
}

TEST(PanelCronRender, WritesOneLinePerTaskAfterTheHeader) {
  const std::string header =
      "# Managed by quorix (database table panel_cron): do not edit, use `quorix panelCron` or "
      "the panel.\n# Rewritten in full on every change.\n";
  EXPECT_EQ(pc::render({}), header);
  EXPECT_EQ(pc::render({pc::defaults()[0], {"x-1", "0 6 * * 0,7", "audit prune --days=30", ""}}),
            header +
                "* * * * * root /usr/local/bin/quorix wireguard collect"
                " >>/quorix/logs/panel-cron-collect.log 2>&1\n"
                "0 6 * * 0,7 root /usr/local/bin/quorix audit prune --days=30"
                " >>/quorix/logs/panel-cron-x-1.log 2>&1\n");
}

TEST(PanelCronRow, OnlyWhatTheCommandsAcceptReachesTheFile) {
  struct Case {
    pc::Job job;
    std::string why;
  } cases[] = {
      {{"collect", "* * * * *", "wireguard collect", "enable"}, ""},
      {{"x\n* * * * * root touch /tmp/owned #", "* * * * *", "wireguard collect", ""},
       "invalid name"},
      {{"Collect", "* * * * *", "wireguard collect", ""}, "invalid name"},
      {{"x", "* * * * *\n* * * * * root id", "wireguard collect", ""}, "invalid schedule"},
      {{"x", "99 * * * *", "wireguard collect", ""}, "invalid schedule"},
      {{"x", "* * * * *", "wireguard collect\n* * * * * root id", ""}, "invalid command"},
      {{"x", "* * * * *", "wireguard collect; id", ""}, "invalid command"},
      {{"x", "* * * * *", "db migrate", ""}, "invalid command"},
  };
  for (const Case& c : cases) EXPECT_EQ(pc::rowProblem(c.job), c.why) << c.job.name;
}

class PanelCron : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    std::filesystem::create_directories("/etc/cron.d");
    std::filesystem::remove(pc::kCronDPath);
    std::filesystem::remove(pc::kLegacyCron);
    std::filesystem::remove_all(pc::kLogDir);
  }
  void TearDown() override {
    ::umount2("/etc/cron.d", MNT_DETACH);  // the read-only mount of some tests
    DbTest::TearDown();
  }
  json run(std::vector<std::string> args) {
    args.insert(args.begin(), "--output=json");
    last_ = quorix(args);
    return json::parse(last_.out, nullptr, false);
  }
  static std::string outcome(const json& j) {
    if (j.value("success", false)) return "ok";
    return j["errors"].value("code", "?") + "/" + j["errors"].value("key", "?") + ": " +
           j["errors"].value("msg", "?");
  }
  // Item n of the last output, its keys in the order they were printed.
  std::string printed(size_t n) {
    return nlohmann::ordered_json::parse(last_.out)["results"]["panel_cron"][n].dump();
  }
  static std::string cronFile() { return readFile(pc::kCronDPath).value_or("no file"); }
  // The file as the enabled rows in the table should render it.
  std::string expectedFile() {
    std::vector<pc::Job> jobs;
    for (const auto& row : db().query("SELECT name, schedule, command FROM panel_cron WHERE"
                                      " state = 'enable' ORDER BY created_at, name")
                               .rows)
      jobs.push_back({*row[0], *row[1], *row[2], "enable"});
    return pc::render(jobs);
  }
  std::string tasks() {
    return text("SELECT name, schedule, command, state FROM panel_cron ORDER BY name");
  }
  std::string journal() { return text("SELECT action, target, detail FROM audit_log ORDER BY id"); }
  std::string everything() { return tasks() + "--\n" + cronFile() + "--\n" + journal(); }
  void readOnlyCronDir() {
    ASSERT_EQ(::mount("/etc/cron.d", "/etc/cron.d", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::mount(nullptr, "/etc/cron.d", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
              0);
  }
  RunResult last_;
};

const std::vector<std::string> kDefaultNames = {
    "collect",       "database-backup", "backup-remote-sync", "audit-prune",
    "history-prune", "update-check",    "webhook-deliver"};

TEST_F(PanelCron, SeedBringsBackMissingDefaultsAndKeepsEdits) {
  writeFile(pc::kLegacyCron, "* * * * * root /bin/true\n");
  // Under a umask that would hide the logs from everyone else.
  RunResult first = runProgram(
      {"sh", "-c", "umask 077; exec \"$0\" --output=json panelCron seed", QUORIX_BINARY});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(json::parse(first.out)["results"]["panel_cron"][0]["created"], json(kDefaultNames));
  EXPECT_EQ(cronFile(), expectedFile());
  EXPECT_NE(cronFile().find("* * * * * root /usr/local/bin/quorix webhook deliverPending"
                            " >>/quorix/logs/panel-cron-webhook-deliver.log 2>&1\n"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(pc::kLegacyCron));
  struct stat st {};
  ASSERT_EQ(::stat(pc::kLogDir, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(pc::kCronDPath, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  json again = run({"panelCron", "seed"});
  EXPECT_TRUE(again["results"]["panel_cron"][0]["created"].is_null()) << last_.out;
  EXPECT_EQ(quorix({"panelCron", "seed"}).out, "0 default task(s) created\n");

  db().exec("DELETE FROM panel_cron WHERE name = 'collect'");
  db().exec("UPDATE panel_cron SET command = 'audit prune --days=30' WHERE name = 'audit-prune'");
  db().exec(
      "UPDATE panel_cron SET command = 'backup database create --keep=14', state ="
      " 'disable' WHERE name = 'database-backup'");
  db().exec("UPDATE panel_cron SET schedule = '0 5 * * *' WHERE name = 'update-check'");
  EXPECT_EQ(quorix({"panelCron", "seed"}).out, "1 default task(s) created\n");
  EXPECT_EQ(tasks(),
            "audit-prune\t30 3 * * *\taudit prune --days=30\tenable\n"
            "backup-remote-sync\t20 3 * * *\tbackup remote sync\tenable\n"
            "collect\t* * * * *\twireguard collect\tenable\n"
            "database-backup\t15 3 * * *\tbackup database create\tdisable\n"
            "history-prune\t40 3 * * *\thistory prune --days=365\tenable\n"
            "update-check\t0 5 * * *\tupdate check\tenable\n"
            "webhook-deliver\t* * * * *\twebhook deliverPending\tenable\n");
  EXPECT_EQ(cronFile(), expectedFile());
  EXPECT_EQ(journal(), "");
}

TEST_F(PanelCron, CommandsKeepTableFileAndJournalTogether) {
  json made = run({"panelCron", "create", "--name=prune-1", "--schedule=*/5 1-3,22 * * *",
                   "--command=audit prune --days=30"});
  ASSERT_EQ(outcome(made), "ok") << last_.out;
  json item = made["results"]["panel_cron"][0];
  std::string id = item["id"];
  EXPECT_EQ(printed(0), "{\"id\":\"" + id +
                            "\",\"command\":\"/usr/local/bin/quorix audit prune --days=30\","
                            "\"log\":\"/quorix/logs/panel-cron-prune-1.log\",\"name\":\"prune-1\","
                            "\"schedule\":\"*/5 1-3,22 * * *\",\"state\":\"enable\"}");
  EXPECT_EQ(text("SELECT id FROM panel_cron"), id + "\n");
  EXPECT_EQ(quorix({"panelCron", "create", "--name=later", "--schedule=0 6 * * 0,7",
                    "--command=wireguard collect"})
                .out,
            "task \"later\" scheduled\n");
  const std::string header = pc::render({});
  const std::string prune =
      "*/5 1-3,22 * * * root /usr/local/bin/quorix audit prune --days=30"
      " >>/quorix/logs/panel-cron-prune-1.log 2>&1\n";
  const std::string later =
      "0 6 * * 0,7 root /usr/local/bin/quorix wireguard collect"
      " >>/quorix/logs/panel-cron-later.log 2>&1\n";
  EXPECT_EQ(cronFile(), expectedFile());
  EXPECT_NE(cronFile().find(prune), std::string::npos);

  json listed = run({"panelCron", "list"});
  ASSERT_EQ(outcome(listed), "ok");
  EXPECT_EQ(listed["results"]["panel_cron"].size(), 2u);
  size_t at = listed["results"]["panel_cron"][0]["name"] == "prune-1" ? 0 : 1;
  EXPECT_EQ(printed(at), "{\"id\":\"" + id +
                             "\",\"args\":[\"audit\",\"prune\",\"--days=30\"],\"command\":\"/usr/"
                             "local/bin/quorix audit prune --days=30\",\"log\":\"/quorix/logs/"
                             "panel-cron-prune-1.log\",\"name\":\"prune-1\",\"schedule\":\"*/5 "
                             "1-3,22 * * *\",\"state\":\"enable\"}");

  EXPECT_EQ(quorix({"panelCron", "disable", "--name=prune-1"}).out, "task \"prune-1\": disable\n");
  EXPECT_EQ(cronFile(), header + later);
  std::string lines = quorix({"panelCron", "list"}).out;
  EXPECT_NE(lines.find("prune-1\t*/5 1-3,22 * * *\taudit prune --days=30\tdisable\n"),
            std::string::npos)
      << lines;
  json enabled = run({"panelCron", "enable", "--name=prune-1"});
  EXPECT_EQ(enabled["results"]["panel_cron"][0].dump(),
            "{\"name\":\"prune-1\",\"state\":\"enable\"}");
  EXPECT_EQ(cronFile(), expectedFile());

  EXPECT_EQ(quorix({"panelCron", "update", "--name=later", "--schedule=0 7 * * *"}).out,
            "task \"later\" updated\n");
  EXPECT_EQ(run({"panelCron", "update", "--name=later", "--command=audit prune --days=7"}).dump(),
            "{\"results\":{\"panel_cron\":[{\"name\":\"later\"}]},\"success\":true}");
  EXPECT_EQ(tasks(),
            "later\t0 7 * * *\taudit prune --days=7\tenable\n"
            "prune-1\t*/5 1-3,22 * * *\taudit prune --days=30\tenable\n");
  EXPECT_EQ(cronFile(), expectedFile());

  EXPECT_EQ(quorix({"panelCron", "delete", "--name=prune-1"}).out, "task \"prune-1\" deleted\n");
  EXPECT_EQ(run({"panelCron", "delete", "--name=later"})["results"]["panel_cron"][0].dump(),
            "{\"name\":\"later\"}");
  EXPECT_EQ(cronFile(), header);
  EXPECT_EQ(tasks(), "");
  EXPECT_EQ(journal(),
            "panelCron.create\tprune-1\t*/5 1-3,22 * * * audit prune --days=30\n"
            "panelCron.create\tlater\t0 6 * * 0,7 wireguard collect\n"
            "panelCron.disable\tprune-1\t\n"
            "panelCron.enable\tprune-1\t\n"
            "panelCron.update\tlater\t0 7 * * * \n"
            "panelCron.update\tlater\t audit prune --days=7\n"
            "panelCron.delete\tprune-1\t\n"
            "panelCron.delete\tlater\t\n");
}

TEST_F(PanelCron, BadInputChangesNothing) {
  ASSERT_EQ(quorix({"panelCron", "create", "--name=taken", "--schedule=* * * * *",
                    "--command=wireguard collect"})
                .status,
            0);
  db().exec("DELETE FROM audit_log");
  const std::string before = everything();
  const std::string badName =
      "validation_error/invalid_name: --name: lowercase letters, digits and hyphens, starting "
      "with a letter (50 max); it also names the task's log";
  const std::string badSchedule =
      "validation_error/invalid_schedule: --schedule must be 5 cron fields of digits and * / , - "
      ", e.g. \"0 6 * * *\"";
  const std::string badCommand = "validation_error/invalid_command: ";
  const std::vector<std::string> ok = {"--schedule=* * * * *", "--command=wireguard collect"};
  auto create = [&](std::vector<std::string> flags) {
    flags.insert(flags.begin(), {"panelCron", "create"});
    return flags;
  };
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {create({"--name=Upper", ok[0], ok[1]}), badName},
      {create({"--name=1st", ok[0], ok[1]}), badName},
      {create({"--name=a" + std::string(50, 'b'), ok[0], ok[1]}), badName},
      {create({"--name=../x", ok[0], ok[1]}), badName},
      {create({"--name=new", "--schedule=* * * *", ok[1]}), badSchedule},
      {create({"--name=new", "--schedule=@daily", ok[1]}), badSchedule},
      {create({"--name=new", "--schedule=99 * * * *", ok[1]}), badSchedule},
      {create({"--name=new", "--schedule=* * * * 8", ok[1]}), badSchedule},
      {create({"--name=new", ok[0], "--command=wireguard collect; rm x"}),
       badCommand +
           "only letters, digits and _ . = : / @ , + - are allowed, separated by single spaces "
           "(no shell syntax)"},
      {create({"--name=new", ok[0], "--command=panelCron delete --name=taken"}),
       badCommand + "a task cannot edit the scheduled tasks"},
      {create({"--name=new", ok[0], "--command=db migrate"}),
       badCommand + "the admin panel may not run \"db\""},
      {create({"--name=taken", ok[0], ok[1]}),
       "conflict/panel_cron_already_exists: a task with this name already exists"},
      {{"panelCron", "update", "--name=taken"},
       "validation_error/nothing_to_update: give --schedule and/or --command"},
      {{"panelCron", "update", "--name=taken", "--schedule="}, badSchedule},
      {{"panelCron", "update", "--name=taken", "--command=--actor=x"},
       badCommand + "the first argument must be a command"},
      {{"panelCron", "update", "--name=nope", "--schedule=0 1 * * *"},
       "not_found/panel_cron_not_found: no scheduled task with that name"},
      {{"panelCron", "delete", "--name=taken-2"},
       "not_found/panel_cron_not_found: no scheduled task with that name"},
      {{"panelCron", "enable", "--name=nope"},
       "not_found/panel_cron_not_found: no scheduled task with that name"},
      {{"panelCron", "disable", "--name="},
       "not_found/panel_cron_not_found: no scheduled task with that name"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(run(c.args)), c.want) << c.args[1] << " " << c.args.back();
    EXPECT_EQ(everything(), before) << c.args[1] << " " << c.args.back();
  }
}

TEST_F(PanelCron, AFailedRewriteAfterCreateLeavesNoTask) {
  ASSERT_EQ(quorix({"panelCron", "seed"}).status, 0);
  const std::string file = cronFile(), rows = tasks();
  readOnlyCronDir();
  json j = run({"panelCron", "create", "--name=extra", "--schedule=* * * * *",
                "--command=wireguard collect"});
  EXPECT_EQ(outcome(j),
            "system_error/panel_cron_sync_failed: create a temporary file in /etc/cron.d: "
            "Read-only file system");
  EXPECT_EQ(tasks(), rows);
  EXPECT_EQ(cronFile(), file);
  EXPECT_EQ(journal(), "");

  // The other changes stay in the table for the next rewrite to bring in.
  EXPECT_EQ(outcome(run({"panelCron", "disable", "--name=collect"})).substr(0, 37),
            "system_error/panel_cron_sync_failed: ");
  EXPECT_EQ(text("SELECT state FROM panel_cron WHERE name = 'collect'"), "disable\n");
  db().exec("DELETE FROM panel_cron WHERE name = 'history-prune'");
  json migrated = run({"db", "migrate"});
  EXPECT_EQ(panelLines(migrated),
            "{\"system_applied\":[],\"system_warnings\":[\"panel cron file: "
            "create a temporary file in /etc/cron.d: Read-only file system\"]}");
  ::umount2("/etc/cron.d", MNT_DETACH);
  EXPECT_EQ(cronFile(), file);
  EXPECT_EQ(quorix({"panelCron", "seed"}).out, "0 default task(s) created\n");
  EXPECT_EQ(cronFile(), expectedFile());
  EXPECT_EQ(cronFile().find("wireguard collect"), std::string::npos);
}

TEST_F(PanelCron, AFailedRenameKeepsTheOldFileAndNoTemporary) {
  writeFile(pc::kCronDPath, "old\n");
  writeFile(pc::kLegacyCron, "legacy\n");
  pc::RenameFn saved = pc::renameFile();
  pc::renameFile() = [](const std::string&, const std::string&) {
    throw std::runtime_error("rename refused");
  };
  EXPECT_THROW(pc::sync(db()), std::runtime_error);
  pc::renameFile() = saved;
  EXPECT_EQ(cronFile(), "old\n");
  EXPECT_TRUE(std::filesystem::exists(pc::kLegacyCron));
  for (const auto& e : std::filesystem::directory_iterator("/etc/cron.d"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".quorix-panel-")) << e.path();
  pc::sync(db());
  EXPECT_EQ(cronFile(), pc::render({}));
  EXPECT_FALSE(std::filesystem::exists(pc::kLegacyCron));
}

// A rewrite reads the table and renames its file under the lock, so one that
// read an older table can never rename last: here the test holds the lock
// as a rewrite in progress would, and a disable's rewrite waits for it.
TEST_F(PanelCron, ARewriteWaitsForTheOneInProgress) {
  ASSERT_EQ(quorix({"panelCron", "seed"}).status, 0);
  const std::string old = cronFile();
  std::optional<store::NamedLock> held;
  held.emplace(db(), "quorix_panel_cron", 5);
  RunResult disabled;
  std::thread other([&] { disabled = quorix({"panelCron", "disable", "--name=collect"}); });
  bool waiting = false;
  for (int i = 0; i < 3000 && !waiting; i++) {
    waiting = text(
                  "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE"
                  " '%GET_LOCK(''quorix_panel_cron''%'") != "0\n";
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(waiting);
  EXPECT_EQ(text("SELECT state FROM panel_cron WHERE name = 'collect'"), "disable\n");
  EXPECT_EQ(cronFile(), old);
  held.reset();
  other.join();
  EXPECT_EQ(disabled.status, 0) << disabled.err;
  EXPECT_EQ(cronFile(), expectedFile());
  EXPECT_EQ(cronFile().find("wireguard collect"), std::string::npos);
}

TEST_F(PanelCron, DbMigrateSeedsAndWritesOnlyAsRoot) {
  config::Config cfg = config::load();
  RunResult nobody = runProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                 QUORIX_BINARY, "--output=json", "db", "migrate"},
                                "",
                                {{"QUORIX_DB_HOST", cfg.dbHost},
                                 {"QUORIX_DB_PORT", cfg.dbPort},
                                 {"QUORIX_DB_USER", cfg.dbUser},
                                 {"QUORIX_DB_PASS", cfg.dbPass},
                                 {"QUORIX_DB_NAME", dbName()}});
  ASSERT_EQ(nobody.status, 0) << nobody.out << nobody.err;
  EXPECT_EQ(json::parse(nobody.out)["results"]["db"][0].dump(),
            "{\"system_applied\":[],\"system_warnings\":[]}");
  EXPECT_EQ(tasks(), "");
  EXPECT_FALSE(std::filesystem::exists(pc::kCronDPath));
  EXPECT_FALSE(std::filesystem::exists(pc::kLogDir));

  writeFile(pc::kLegacyCron, "legacy\n");
  json first = run({"db", "migrate"});
  EXPECT_EQ(panelLines(first),
            "{\"system_applied\":[\"panel tasks created: collect, database-backup, "
            "backup-remote-sync, audit-prune, history-prune, update-check, "
            "webhook-deliver\"],\"system_warnings\":[]}");
  EXPECT_EQ(cronFile(), expectedFile());
  EXPECT_FALSE(std::filesystem::exists(pc::kLegacyCron));
  json second = run({"db", "migrate"});
  EXPECT_EQ(panelLines(second), "{\"system_applied\":[],\"system_warnings\":[]}");
}

// A restored or hand-edited row holding a line feed must not add a line
// that cron runs as root: the file is written without it, and the command
// names the row instead of reporting a plain success.
TEST_F(PanelCron, RowsTheCommandsWouldRefuseAreLeftOutAndReported) {
  db().exec(
      "INSERT INTO panel_cron (id, name, schedule, command) VALUES"
      " ('bad-command', 'evil', '* * * * *',"
      "  'wireguard collect\n* * * * * root touch /tmp/owned'),"
      " ('bad-name', 'x\n* * * * * root touch /tmp/owned #', '* * * * *', 'wireguard collect'),"
      " ('bad-schedule', 'late', '* * * * * root touch /tmp/owned\n0 6 * * *', 'update check')");
  RunResult seeded = quorix({"--output=json", "panelCron", "seed"});
  EXPECT_EQ(seeded.status, 1) << seeded.out;
  json reply = json::parse(seeded.out, nullptr, false);
  EXPECT_EQ(outcome(reply),
            "system_error/rows_skipped: left out of /etc/cron.d/quorix-panel:"
            " panel_cron id bad-command (invalid command); panel_cron id bad-schedule (invalid"
            " schedule); panel_cron id bad-name (invalid name)");
  EXPECT_EQ(
      seeded.err,
      "warning: left out of /etc/cron.d/quorix-panel: panel_cron id bad-command (invalid "
      "command)\n"
      "warning: left out of /etc/cron.d/quorix-panel: panel_cron id bad-schedule (invalid "
      "schedule)\n"
      "warning: left out of /etc/cron.d/quorix-panel: panel_cron id bad-name (invalid name)\n");

  // The seeding itself was done, and the file holds the defaults alone.
  EXPECT_EQ(text("SELECT COUNT(*) FROM panel_cron"), "10\n");
  std::vector<pc::Job> defaults;
  for (const auto& row : db().query("SELECT name, schedule, command FROM panel_cron WHERE id NOT"
                                    " LIKE 'bad-%' ORDER BY created_at, name")
                             .rows)
    defaults.push_back({*row[0], *row[1], *row[2], "enable"});
  EXPECT_EQ(cronFile(), pc::render(defaults));
  EXPECT_EQ(cronFile().find("touch"), std::string::npos) << cronFile();

  // Text mode says the same on standard error.
  RunResult plain = quorix({"panelCron", "seed"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.out, "");
  EXPECT_NE(plain.err.find("Error: left out of /etc/cron.d/quorix-panel: panel_cron id "
                           "bad-command (invalid command);"),
            std::string::npos)
      << plain.err;
}

}  // namespace
}  // namespace quorix::testing
