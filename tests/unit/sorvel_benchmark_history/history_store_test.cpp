// The history file through its commands: listing newest first, imports that
// validate everything before appending, hostile lines, cut lines, erasure.
#include <limits>

#include "history_support.hpp"

namespace torvane::history_test {
namespace {

// Pairs a fake app with the path of its history file; list and import go through app.call, so
// every request passes the dispatcher and its argument decoding.
struct History {
  testkit::FakeApp app;
  // This initialiser uses app, so app must stay declared first, because members are initialised in
  // declaration order.
  fs::path file = app.app_data_dir() / kHistoryFileName;

  // With no limit the payload is an empty object, so the key is absent; that is a different
  // request from an explicit null, and PageSizes tests both.
  Result<Json> list(std::optional<Json> limit = std::nullopt) {
    Json payload = Json::object();
    if (limit) payload["limit"] = *limit;
    return app.call("list_sorvel_benchmark_history", payload);
  }
  Result<Json> import(const std::vector<Json>& entries) {
    Json array = Json::array();
    for (const auto& e : entries) array.push_back(e);
    return app.call("import_sorvel_benchmark_history", Json{{"entries", array}});
  }
};

// Builds "bench-" plus four zero-padded digits, for example id_n(7) is "bench-0007", ten bytes
// long.
std::string id_n(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "bench-%04d", n);
  return buf;
}

// A fresh app lists an empty page without creating the file; the first import creates it with mode
// 0600 and one line per entry in order; the list shows the last appended entry first; a confirmed
// erasure deletes the file.
TEST(HistoryStore, FreshListImportAndErase) {
  History h;
  auto empty = h.list();
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, parse_json(R"({"schema":"veltrano.sorvel_benchmark_history_page.v1","local_only":true,"total":0,
    "returned":0,"invalid_entries":0,"entries":[]})").value());
  EXPECT_FALSE(fs::exists(h.file));

  auto imported = h.import({entry_json(id_n(1)), entry_json(id_n(2))});
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(*imported, parse_json(R"({"schema":"veltrano.sorvel_benchmark_history_status.v1","local_only":true,
    "total":2,"imported":2,"duplicates":0,"invalid_entries":0})").value());
  EXPECT_EQ(mode_of(h.file), 0600u);
  // The file holds exactly the writer's lines, each ending in LF, in import order.
  EXPECT_EQ(read_text(h.file), line(id_n(1)) + "\n" + line(id_n(2)) + "\n");

  auto page = h.list();
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(ids_of(*page), (std::vector<std::string>{id_n(2), id_n(1)}));
  // A page entry is the stored line parsed as JSON, not a reshaped form of it.
  EXPECT_EQ((*page)["entries"][0], parse_json(line(id_n(2))).value());

  // The queued answer is what the fake dialog returns; each erasure consumes one, and dialogs()
  // records what was shown.
  h.app.push_dialog_answer(true);
  auto erased = h.app.call("clear_sorvel_benchmark_history", Json::object());
  ASSERT_TRUE(erased.ok()) << erased.error();
  EXPECT_EQ(*erased, parse_json(R"({"schema":"veltrano.sorvel_benchmark_history_status.v1","local_only":true,
    "total":0,"imported":0,"duplicates":0,"invalid_entries":0})").value());
  // Erasure removes the file rather than truncating it.
  EXPECT_FALSE(fs::exists(h.file));
  ASSERT_EQ(h.app.dialogs().size(), 1u);
  EXPECT_EQ(h.app.dialogs()[0].confirm_label, "Effacer definitivement");
  EXPECT_EQ(h.app.dialogs()[0].cancel_label, "Annuler");

  // Erasing when no file exists still succeeds.
  h.app.push_dialog_answer(true);
  EXPECT_TRUE(h.app.call("clear_sorvel_benchmark_history", Json::object()).ok());  // nothing to delete
}

// A declined dialog and a missing main window both fail and leave the file byte for byte; with no
// window no dialog is shown, so the count stays at one.
TEST(HistoryStore, ErasureRefusedOrWithoutAWindow) {
  History h;
  ASSERT_TRUE(h.import({entry_json(id_n(1))}).ok());
  const std::string before = read_text(h.file);

  h.app.push_dialog_answer(false);
  auto refused = h.app.call("clear_sorvel_benchmark_history", Json::object());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Effacement de l'historique benchmark annule.");
  EXPECT_EQ(refused.error().find('_'), std::string::npos);  // a plain sentence, no code in front
  EXPECT_EQ(read_text(h.file), before);

  // From here on the app has no main window.
  h.app.set_main_window(false);
  auto no_window = h.app.call("clear_sorvel_benchmark_history", Json::object());
  EXPECT_EQ(no_window.error(), "Fenetre native Veltrano indisponible.");
  EXPECT_EQ(h.app.dialogs().size(), 1u);
  EXPECT_EQ(read_text(h.file), before);
}

// With 250 entries, an absent or null limit gives 80, a limit of 0 gives 1, a limit above 200 is
// capped at 200, and a negative limit fails the call.
TEST(HistoryStore, PageSizes) {
  History h;
  std::vector<Json> entries;
  for (int i = 1; i <= 250; ++i) entries.push_back(entry_json(id_n(i)));
  ASSERT_TRUE(h.import(entries).ok());
  struct Case {
    std::optional<Json> limit;
    size_t returned;
  };
  const Case cases[] = {{std::nullopt, 80}, {Json(nullptr), 80}, {Json(0), 1}, {Json(1000), 200}, {Json(200), 200},
                        {Json(3), 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit ? c.limit->dump() : "absent");
    auto page = h.list(c.limit);
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_EQ((*page)["total"], 250);
    EXPECT_EQ((*page)["returned"], c.returned);
    const auto ids = ids_of(*page);
    ASSERT_EQ(ids.size(), c.returned);
    EXPECT_EQ(ids.front(), id_n(250));
    // Pages run back from the newest without gaps; for example, 3 returned entries end at
    // id_n(248), and 80 end at id_n(171).
    EXPECT_EQ(ids.back(), id_n(250 - static_cast<int>(c.returned) + 1));
  }
  EXPECT_FALSE(h.list(Json(-1)).ok());
}

// Of the five lines, only a and b count toward total, and each id is listed once; two of the other
// three lines (garbage, white space, the repeated a) count as invalid. The CR LF ending on b still
// reads.
TEST(HistoryStore, AcceptedInvalidAndBlankLines) {
  History h;
  const std::string a = line(id_n(1)), b = line(id_n(2));
  write_text(h.file, a + "\n" + "garbage\n" + "   \t\n" + a + "\n" + b + "\r\n");
  auto page = h.list();
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ((*page)["total"], 2);
  EXPECT_EQ((*page)["invalid_entries"], 2);
  EXPECT_EQ(ids_of(*page), (std::vector<std::string>{id_n(2), id_n(1)}));
}

// Each line is counted as invalid rather than failing the call, whether the reader refuses it or,
// like local_only false or the five-byte id, the validator does.
TEST(HistoryStore, HostileLinesCountAsInvalid) {
  const std::string good = line(id_n(1));
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string hostile[] = {
      replace("\"model\":\"llama3.2:3b\"", "\"model\":\"a\",\"model\":\"b\""),  // repeated key
      replace("\"success\":true", "\"success\":true,\"extra\":1"),             // extra key
      replace("\"elapsed_ms\":5230", "\"elapsed_ms\":1e3"),
      replace("\"elapsed_ms\":5230", "\"elapsed_ms\":-1"),
      replace("\"elapsed_ms\":5230", "\"elapsed_ms\":12.5"),
      good + good,                                                              // two objects
      replace("\"local_only\":true", "\"local_only\":false"),                  // read, then refused by the validator
      replace(id_n(1), "short"),                                                // id of 5 bytes
  };
  History h;
  std::string text;
  for (const auto& l : hostile) text += l + "\n";
  text += line(id_n(9)) + "\r\n";  // CRLF still reads
  write_text(h.file, text);
  auto page = h.list();
  ASSERT_TRUE(page.ok()) << page.error();
  // All eight hostile lines count once each, and only the CR LF line is listed.
  EXPECT_EQ((*page)["invalid_entries"], std::size(hostile));
  EXPECT_EQ(ids_of(*page), std::vector<std::string>{id_n(9)});
}

// Bytes that are not UTF-8 anywhere in the file fail the whole list instead of counting as an
// invalid line, and import fails with the same message before it writes anything.
TEST(HistoryStore, InvalidUtf8FailsListAndImport) {
  History h;
  write_text(h.file, line(id_n(1)) + "\n" + "{\"model\":\"\xC3\x28\"}\n");
  auto page = h.list();
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error(), "Historique benchmark illisible: stream did not contain valid UTF-8");
  const std::string before = read_text(h.file);
  auto imported = h.import({entry_json(id_n(2))});
  ASSERT_FALSE(imported.ok());
  EXPECT_EQ(imported.error(), page.error());
  EXPECT_EQ(read_text(h.file), before);
}

// accents is 3,000,000 bytes and euros is 3,000,003 bytes with no final LF; both lines are counted
// as invalid, and the one good line between them is still listed.
TEST(HistoryStore, VeryLongLinesAreCheckedAndCountedWithoutBeingKept) {
  // Lines of several MiB of two- and three-byte characters: the characters
  // straddle the read buffer's edges, and the line is far past any entry's size.
  std::string accents, euros;
  for (int i = 0; i < 1500000; ++i) accents += "\xC3\xA9";
  for (int i = 0; i < 1000001; ++i) euros += "\xE2\x82\xAC";
  History h;
  write_text(h.file, accents + "\n" + line(id_n(1)) + "\n" + euros);
  auto page = h.list();
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ((*page)["invalid_entries"], 2);
  EXPECT_EQ(ids_of(*page), std::vector<std::string>{id_n(1)});

  // A bad byte deep inside such a line still fails the call.
  std::string broken = accents;
  // Offset 2000001 is odd, so it is the second byte of an é pair; 0xFF there breaks the UTF-8
  // about 2 MB into the line.
  broken[2000001] = '\xFF';
  write_text(h.file, line(id_n(1)) + "\n" + broken + "\n");
  EXPECT_EQ(h.list().error(), "Historique benchmark illisible: stream did not contain valid UTF-8");
  // So does a character cut at the very end of the file.
  write_text(h.file, line(id_n(1)) + "\n" + accents + "\xC3");
  EXPECT_EQ(h.list().error(), "Historique benchmark illisible: stream did not contain valid UTF-8");
}

// When the file ends mid-line, the import first ends the cut line with LF and then appends, so the
// new entry is not glued onto it; total counts a and the new entry, and invalid_entries counts the
// cut line.
TEST(HistoryStore, ACutLastLineThenAnImportListsTheNewEntry) {
  History h;
  const std::string a = line(id_n(1));
  const std::string cut = line(id_n(2)).substr(0, 100);  // an append interrupted mid-line
  write_text(h.file, a + "\n" + cut);
  auto imported = h.import({entry_json(id_n(3))});
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ((*imported)["invalid_entries"], 1);
  EXPECT_EQ((*imported)["total"], 2);
  EXPECT_EQ(read_text(h.file), a + "\n" + cut + "\n" + line(id_n(3)) + "\n");
  auto page = h.list();
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(ids_of(*page), (std::vector<std::string>{id_n(3), id_n(1)}));
  EXPECT_EQ((*page)["invalid_entries"], 1);

  // The id that only the cut line held is new: it is appended and accepted from then on.
  ASSERT_TRUE(h.import({entry_json(id_n(2))}).ok());
  EXPECT_EQ(ids_of(*h.list()), (std::vector<std::string>{id_n(2), id_n(3), id_n(1)}));
}

TEST(HistoryStore, ImportDuplicatesAndValidation) {
  History h;
  ASSERT_TRUE(h.import({entry_json(id_n(1))}).ok());

  // id_n(2) twice in the batch and id_n(1) already stored give one import and two duplicates, for
  // a total of 2.
  auto dup = h.import({entry_json(id_n(2)), entry_json(id_n(2)), entry_json(id_n(1))});
  ASSERT_TRUE(dup.ok());
  EXPECT_EQ((*dup)["imported"], 1);
  EXPECT_EQ((*dup)["duplicates"], 2);
  EXPECT_EQ((*dup)["total"], 2);

  // The second entry fails: nothing is written, not even the first.
  const std::string before = read_text(h.file);
  Json bad = entry_json(id_n(4));
  bad["provenance"]["cause_proven"] = true;
  // id_n(3) and id_n(5) are valid, but the whole batch is validated before writing, so neither is
  // appended.
  auto refused = h.import({entry_json(id_n(3)), bad, entry_json(id_n(5))});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Frontiere de confidentialite de l'historique invalide.");
  EXPECT_EQ(read_text(h.file), before);

  // An element the reader refuses rejects the whole call before it runs.
  Json missing = entry_json(id_n(6));
  missing.erase("timed_out");
  // The missing key fails in argument decoding, with an error that names the argument and the
  // command.
  auto rejected = h.import({entry_json(id_n(7)), missing});
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error(),
            "invalid args `entries` for command `import_sorvel_benchmark_history`: missing field `timed_out`");
  EXPECT_EQ(read_text(h.file), before);

  // Empty lists and duplicates only leave the file alone, and create none.
  History fresh;
  // An empty batch succeeds with a total of 0 and creates no file.
  auto none = fresh.import({});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ((*none)["total"], 0);
  EXPECT_FALSE(fs::exists(fresh.file));
  EXPECT_TRUE(fs::is_directory(fresh.app.app_data_dir()));
}

// A file left readable by group and others (0644) is narrowed to 0600 by an import that appends to
// it.
TEST(HistoryStore, AppendNarrowsAWiderFile) {
  History h;
  write_text(h.file, line(id_n(1)) + "\n");
  fs::permissions(h.file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(h.import({entry_json(id_n(2))}).ok());
  EXPECT_EQ(mode_of(h.file), 0600u);
}

// With a directory at the history path, list and import share one read error, and erasure has its
// own prefix; each ends with the system's error text.
TEST(HistoryStore, FileErrors) {
  History h;
  fs::create_directories(h.file / "inside");
  auto page = h.list();
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error(), "Lecture de l'historique benchmark impossible: Is a directory");
  auto imported = h.import({entry_json(id_n(1))});
  EXPECT_EQ(imported.error(), page.error());
  h.app.push_dialog_answer(true);
  auto erased = h.app.call("clear_sorvel_benchmark_history", Json::object());
  EXPECT_EQ(erased.error(), "Effacement de l'historique benchmark impossible: Is a directory");

  // Appending where the file cannot be opened.
  testkit::TempDir dir;
  fs::create_directories(dir.path() / "h.jsonl");
  // Called directly, without the dispatcher, this shows the open step's own error prefix.
  auto appended = append_entries_to_path(dir.path() / "h.jsonl", {entry(id_n(1))});
  EXPECT_EQ(appended.error(), "Ouverture de l'historique benchmark impossible: Is a directory");
}

// Each edit yields a record the decoder accepts, and validate_entry answers with one of a few
// fixed sentences. Ids of 8 and 96 bytes pass, while ids of 7 and 97 bytes, or with a dot or a
// space, fail. A model over 200 bytes or of blanks fails, as do tabs and C1 controls. Offload 100
// passes and 100.5 fails. A ram of 0 or -0.0 passes, and -0.5 fails.
TEST(HistoryValidation, Groups) {
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    const char* message;  // nullptr: valid
  };
  const char* kContract = "Contrat de mesure invalide.";
  const char* kMetrics = "Metriques de mesure invalides.";
  const char* kMetadata = "Metadonnees de mesure invalides.";
  const std::vector<Case> cases = {
      {"as built", [](Json&) {}, nullptr},
      {"schema", [](Json& e) { e["schema"] = "veltrano.sorvel_benchmark_history_entry.v2"; },
       "Schema de l'historique benchmark incompatible."},
      {"id of 7", [](Json& e) { e["id"] = "abcdefg"; }, "Identifiant de mesure invalide."},
      {"id of 8", [](Json& e) { e["id"] = "abcdefgh"; }, nullptr},
      {"id of 96", [](Json& e) { e["id"] = std::string(96, 'a'); }, nullptr},
      {"id of 97", [](Json& e) { e["id"] = std::string(97, 'a'); }, "Identifiant de mesure invalide."},
      {"id with a dot", [](Json& e) { e["id"] = "bench.0001"; }, "Identifiant de mesure invalide."},
      {"id with a space", [](Json& e) { e["id"] = "bench 0001"; }, "Identifiant de mesure invalide."},
      {"created at 0", [](Json& e) { e["created_at_ms"] = 0; }, kContract},
      {"model of spaces", [](Json& e) { e["model"] = "   "; }, kContract},
      {"model of 201 bytes", [](Json& e) { e["model"] = std::string(201, 'm'); }, kContract},
      {"empty runtime", [](Json& e) { e["runtime"] = ""; }, nullptr},
      {"a tab in the cpu", [](Json& e) { e["machine"]["cpu"] = "AMD\tRyzen"; }, kContract},
      {"a C1 control in the gpu", [](Json& e) { e["machine"]["gpu"] = "RTX\xC2\x85"; }, kContract},
      {"emoji and accents pass", [](Json& e) { e["machine"]["gpu"] = "Carte graphique \xC3\xA9 \xF0\x9F\x9A\x80"; }, nullptr},
      {"upper-case profile digest", [](Json& e) { e["machine"]["profile_sha256"] = std::string(64, 'A'); }, nullptr},
      {"short prompt digest", [](Json& e) { e["protocol"]["prompt_sha256"] = "abc"; }, kContract},
      {"offload 100", [](Json& e) { e["metrics"]["gpu_offload_percent"] = 100; }, nullptr},
      {"offload 100.5", [](Json& e) { e["metrics"]["gpu_offload_percent"] = 100.5; }, kMetrics},
      {"offload absent", [](Json& e) { e["metrics"].erase("gpu_offload_percent"); }, nullptr},
      {"ram -0.5", [](Json& e) { e["machine"]["ram_gb"] = -0.5; }, kMetrics},
      {"ram 0", [](Json& e) { e["machine"]["ram_gb"] = 0; }, nullptr},
      {"ram -0.0", [](Json& e) { e["machine"]["ram_gb"] = -0.0; }, nullptr},
      {"negative rate", [](Json& e) { e["metrics"]["prompt_tokens_per_second"] = -1.0; }, kMetrics},
      {"local_only false", [](Json& e) { e["provenance"]["local_only"] = false; },
       "Frontiere de confidentialite de l'historique invalide."},
      {"raw output stored", [](Json& e) { e["provenance"]["raw_output_stored"] = true; },
       "Frontiere de confidentialite de l'historique invalide."},
      {"build id of 140 bytes", [](Json& e) { e["environment"]["build_id"] = [] {
         // Seventy two-byte characters make 140 bytes.
         std::string s;
         for (int i = 0; i < 70; ++i) s += "\xC3\xA9";
         return s;
       }(); }, kMetadata},
      {"measurement source with a line feed", [](Json& e) { e["provenance"]["measurement_source"] = "a\nb"; }, kMetadata},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json j = entry_json();
    c.edit(j);
    auto e = JsonDecode<SorvelBenchmarkHistoryEntry>::decode(j);
    // The decode must succeed, so each failure below comes from validation, not from the reader.
    ASSERT_TRUE(e.ok()) << e.error();
    auto v = validate_entry(*e);
    if (!c.message) {
      EXPECT_TRUE(v.ok()) << v.error();
    } else {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error(), c.message);
    }
  }

  // Non-finite numbers (built directly: JSON cannot carry them).
  SorvelBenchmarkHistoryEntry inf = entry();
  // An infinite rate and a NaN offload both fail as metrics.
  inf.metrics.generation_tokens_per_second = std::numeric_limits<double>::infinity();
  EXPECT_EQ(validate_entry(inf).error(), kMetrics);
  SorvelBenchmarkHistoryEntry nan = entry();
  nan.metrics.gpu_offload_percent = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(validate_entry(nan).error(), kMetrics);

}

// The second argument is a byte limit: "été" is five bytes, so 5 passes and 4 fails; DEL and the
// C1 control U+009F are refused.
TEST(HistoryValidation, SafeText) {
  // An empty text fits even a limit of zero.
  EXPECT_TRUE(safe_text("", 0));
  EXPECT_TRUE(safe_text("\xC3\xA9t\xC3\xA9", 5));  // five bytes, three characters
  EXPECT_FALSE(safe_text("\xC3\xA9t\xC3\xA9", 4));
  EXPECT_FALSE(safe_text("a\x7F", 10));
  EXPECT_FALSE(safe_text("a\xC2\x9F", 10));
  EXPECT_TRUE(safe_text("a\xC2\xA0", 10));  // U+00A0 is not a control character
}

}  // namespace
}  // namespace torvane::history_test
