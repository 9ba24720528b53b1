// Board replies turned into snapshots: text folding, the lane and permission
// tables, position order, label and acceptance bookkeeping, the three
// refusals and the warnings.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "board_observer/board_observer.hpp"

namespace torvane::board_observer {
namespace {

// Feeds hand-built and generated board replies to the board normaliser and checks the snapshot or
// refusal it returns: folded text, the lane and permission tables, lane order, card labels and
// acceptance counts, warnings and byte-ordered keys. Every accepted reply goes through snapshot(),
// which asserts success and also runs expect_filtered_reading_alike, so each case also checks that
// reading the written reply through the observer's member filter gives the identical snapshot.
// board() wraps collections under "included" beside an item whose id matches the "42" every call
// asks for. generated_board() builds seeded random boards, full of members the normaliser skips,
// for the same filter comparison at scale.
const std::string kDigest(64, 'a');

// The default item has the id "42" and a non-blank name, so replies built here pass the board
// checks and only the included collections vary; a refusal needs a hand-written item.
Json board(Json included, Json item = Json::parse(R"({"id": "42", "name": "Roadmap"})")) {
  Json reply = Json::object();
  reply["item"] = std::move(item);
  reply["included"] = std::move(included);
  return reply;
}

// The observer reads the reply's text through its member filter: that
// reading must give what the whole reply gives, snapshot or refusal, or a
// member the normaliser reads was left out of the filter.
void expect_filtered_reading_alike(const std::string& text) {
  auto whole = parse_json(text);
  ASSERT_TRUE(whole.ok()) << whole.error();
  auto filtered = parse_json_filtered(text, planka_reply_filter());
  ASSERT_TRUE(filtered.ok()) << filtered.error();
  // Both readings get the same board id, instance URL, digest and observed time 7, so any
  // difference can only come from what the filter dropped.
  auto want = normalize_planka_board(*whole, "42", "https://planka.example", kDigest, 7);
  auto got = normalize_planka_board(*filtered, "42", "https://planka.example", kDigest, 7);
  // On a mismatch it prints the error of whichever reading failed: if the whole reply was
  // accepted, the filtered reading is the one with an error.
  ASSERT_EQ(got.ok(), want.ok()) << (want.ok() ? got.error() : want.error());
  if (want.ok()) {
    EXPECT_EQ(write_json(*got), write_json(*want));
  } else {
    // Both refusals must carry the same sentence, since which refusal is reached depends on which
    // member is absent.
    EXPECT_EQ(got.error(), want.error());
  }
}

// Every test's reply passes through here, so each also gets the filter comparison; on a refusal
// the failure is recorded and an empty object comes back for the caller's lookups.
Json snapshot(const Json& reply) {
  auto got = normalize_planka_board(reply, "42", "https://planka.example", kDigest, 7);
  EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error());
  expect_filtered_reading_alike(write_json(reply));
  return got.ok() ? got.value() : Json::object();
}

TEST(FoldText, Table) {
  // The cases expect lower case, with punctuation, apostrophes, underscores and hyphens turned
  // into single spaces and the ends trimmed; accents are dropped only from some letters: á and ñ
  // come through unchanged, Œ is only lowered and ½ is kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  À faire -- Agent! ", "a faire agent"},
      {"Ready_for_agent", "ready for agent"},
      {"Terminé", "termine"},
      {" -- !! __ ", ""},
      {"", ""},
      {"á", "á"},
      {"ñ", "ñ"},
      {"Œuvre", "œuvre"},
      {"ÇA ÊTRE Où Ü", "ca etre ou u"},
      {"Critères d'acceptation", "criteres d acceptation"},
      {"Étape 2½", "etape 2½"},
  };
  // Streaming the input names the failing case, since the loop has no other label.
  for (const auto& [in, want] : cases) EXPECT_EQ(fold_text(in), want) << in;
}

TEST(BoardSnapshot, Refusals) {
  struct Case {
    const char* name;
    Json reply;
    const char* want;
  };
  // Three sentences cover seven replies: a reply without an object item is absent; an id that is
  // not the string "42", even the number 42, is incoherent; a missing or all-blank name is absent.
  const std::vector<Case> cases = {
      {"no item", Json::parse(R"({"included": {}})"), "Reponse Planka invalide: board absent."},
      {"item an array", Json::parse(R"({"item": []})"), "Reponse Planka invalide: board absent."},
      {"reply an array", Json::array(), "Reponse Planka invalide: board absent."},
      {"numeric id", Json::parse(R"({"item": {"id": 42, "name": "B"}})"),
       "Reponse Planka invalide: identifiant de board incoherent."},
      {"other id", Json::parse(R"({"item": {"id": "43", "name": "B"}})"),
       "Reponse Planka invalide: identifiant de board incoherent."},
      {"blank name", Json::parse(R"({"item": {"id": "42", "name": "   "}})"),
       "Reponse Planka invalide: nom de board absent."},
      {"no name", Json::parse(R"({"item": {"id": "42"}})"), "Reponse Planka invalide: nom de board absent."},
  };
  for (const auto& c : cases) {
    // The URL and time differ from snapshot()'s; none of the expected sentences carries either.
    auto got = normalize_planka_board(c.reply, "42", "https://h", kDigest, 1);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error(), c.want) << c.name;
    // The trace is set after the direct assertions, which label themselves, so it names the case
    // only inside the filtered comparison.
    SCOPED_TRACE(c.name);
    // The filtered reading must refuse with the same sentence, so the filter has to keep every
    // member these checks read.
    expect_filtered_reading_alike(write_json(c.reply));
  }
}

TEST(BoardSnapshot, LaneTable) {
  // Each row is list name, list type, expected state. The type can outweigh the name: "Done" is
  // archived under type archive, a nameless list of type trash is archived, while a list merely
  // named "Trash" is unmapped; "Ready" maps but "Ready soon" does not.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"À faire / Agent", "", "ready_for_agent"}, {"To-Do Agent", "", "ready_for_agent"},
      {"Ready", "", "ready_for_agent"},           {"Ready soon", "", "unmapped"},
      {"Done", "archive", "archived"},            {"Done", "active", "done"},
      {"", "trash", "archived"},                  {"Trash", "", "unmapped"},
      {"Boîte de réception", "", "inbox"},        {"Backlog", "", "inbox"},
      {"En cours", "", "in_progress"},            {"Worker — in progress", "", "in_progress"},
      {"Validation humaine", "", "review_required"}, {"Bloqué", "", "blocked"},
      {"Terminé", "", "done"},                    {"Archivés", "", "archived"},
  };
  for (const auto& [name, type, want] : cases) {
    // One list per case, so the lane to check is always the first.
    Json list = {{"id", "l1"}, {"name", name}, {"type", type}, {"position", 1}};
    Json snap = snapshot(board({{"lists", Json::array({list})}}));
    EXPECT_EQ(snap["lanes"][0]["work_state"], want) << name;
  }
}

// A board as Planka 2 sends it: besides the person's lists, the two nameless
// system lists every board has. Neither warns.
TEST(BoardSnapshot, PlankaTwoSystemListsAreArchived) {
  Json lists = Json::parse(R"([
    {"id": "l1", "boardId": "42", "type": "active", "position": 65536, "name": "Ready for agent", "color": null},
    {"id": "l2", "boardId": "42", "type": "archive", "position": null, "name": null, "color": null},
    {"id": "l3", "boardId": "42", "type": "trash", "position": null, "name": null, "color": null}
  ])");
  Json snap = snapshot(board({{"lists", lists}}));
  // The nameless system lists still become lanes; none is dropped for a null name or position.
  ASSERT_EQ(snap["lanes"].size(), 3u);
  // Lanes are told apart by source_type, which keeps the check free of where null positions sort.
  for (const auto& lane : snap["lanes"]) {
    if (lane["source_type"] == "active") {
      EXPECT_EQ(lane["work_state"], "ready_for_agent");
    } else {
      EXPECT_EQ(lane["work_state"], "archived") << lane["source_type"];
    }
  }
  for (const auto& w : snap["warnings"]) EXPECT_NE(w, "unmapped_lanes");
}

TEST(BoardSnapshot, PermissionTable) {
  // Each label name, French or English, folds to one of six permission classes, which shows both
  // on the card's contract and in the board-wide list.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Destructif", "destructive"},          {"Accès requis", "credential_needed"},
      {"Credentials needed", "credential_needed"}, {"Sortie publique", "public_output"},
      {"Revue humaine", "human_review"},      {"review-human", "human_review"},
      {"Validation requise", "needs_approval"}, {"Approval required", "needs_approval"},
      {"Exécution autorisée", "safe_to_execute"}, {"Safe to execute", "safe_to_execute"},
  };
  for (const auto& [label, want] : cases) {
    // One label, one link and one card with no listId, so the class is read with no lane at all.
    Json included = {{"labels", Json::array({{{"id", "x"}, {"name", label}}})},
                     {"cardLabels", Json::array({{{"cardId", "c"}, {"labelId", "x"}}})},
                     {"cards", Json::array({{{"id", "c"}, {"name", "C"}}})}};
    Json snap = snapshot(board(included));
    EXPECT_EQ(snap["cards"][0]["contract"]["permission_boundaries"], Json::array({want})) << label;
    EXPECT_EQ(snap["detected_permission_labels"], Json::array({want})) << label;
  }
}

TEST(BoardSnapshot, PositionOrderIsStableAndPutsNonNumbersLast) {
  // Worked order: c and f, both at 1, keep their input order, then d at 2.5 and a at 3; b with no
  // position and e with the string "0" follow in input order, since non-numbers sort last.
  Json lists = Json::parse(R"([
    {"id": "a", "name": "A", "position": 3}, {"id": "b", "name": "B"}, {"id": "c", "name": "C", "position": 1},
    {"id": "d", "name": "D", "position": 2.5}, {"id": "e", "name": "E", "position": "0"},
    {"id": "f", "name": "F", "position": 1}])");
  Json snap = snapshot(board({{"lists", lists}}));
  std::vector<std::string> order;
  for (const auto& l : snap["lanes"]) order.push_back(l["source_id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"c", "f", "d", "a", "b", "e"}));
  // A missing position is written as null, and a string position is passed through as it came.
  EXPECT_TRUE(snap["lanes"][4]["position"].is_null());
  EXPECT_EQ(snap["lanes"][5]["position"], "0");
}

TEST(BoardSnapshot, CardLabelsAcceptanceAndApproval) {
  // Five cards cover the label and contract rules: c1 repeats a link and carries two destructive
  // labels, c2 has acceptance lists, c3 sits in a review lane with a reused label id, and two
  // cards share the id c4, the first in a list that does not exist.
  Json included = Json::parse(R"({
    "lists": [{"id": "r", "name": "Ready for agent", "position": 1}, {"id": "v", "name": "Review", "position": 2}],
    "labels": [{"id": "l1", "name": "urgent"}, {"id": "l2", "name": "Destructive"}, {"id": "l3", "name": "destructif"},
               {"id": "l4", "name": "Safe to execute"}, {"id": "l5", "name": "old"}, {"id": "l5", "name": "new"}],
    "cardLabels": [{"cardId": "c1", "labelId": "l1"}, {"cardId": "c1", "labelId": "l2"},
                   {"cardId": "c1", "labelId": "l3"}, {"cardId": "c1", "labelId": "l2"},
                   {"cardId": "c2", "labelId": "l4"}, {"cardId": "c3", "labelId": "l4"},
                   {"cardId": "c3", "labelId": "l5"}, {"cardId": "c4", "labelId": "l1"},
                   {"cardId": "c4", "labelId": "missing"}],
    "taskLists": [{"id": "t1", "cardId": "c2", "name": "Critères d'acceptation"},
                  {"id": "t2", "cardId": "c2", "name": "Checklist"},
                  {"id": "t3", "cardId": "c2", "name": "DoD"}],
    "tasks": [{"taskListId": "t1", "isCompleted": true}, {"taskListId": "t1", "isCompleted": true},
              {"taskListId": "t1", "isCompleted": "true"}, {"taskListId": "t2", "isCompleted": true},
              {"taskListId": "t3", "isCompleted": false}],
    "cards": [
      {"id": "c1", "listId": "r", "name": "One", "description": "x", "position": 1},
      {"id": "c2", "listId": "r", "name": "Two", "description": "Faire", "position": 2, "dueDate": "2026-01-01"},
      {"id": "c3", "listId": "v", "name": "Three", "description": " \n ", "position": 3, "isClosed": true},
      {"id": "c4", "listId": "nowhere", "name": "Four", "position": 4},
      {"id": "c4", "listId": "r", "name": "Four bis", "position": 5}
    ]
  })");
  Json snap = snapshot(board(included));
  const Json& c1 = snap["cards"][0];
  // The repeated link to l2 is kept once and the names are in byte order, so capital "Destructive"
  // comes before "destructif".
  EXPECT_EQ(c1["labels"], Json::parse(R"(["Destructive", "destructif", "urgent"])"));
  // Classes are not merged: l2 and l3 both fold to destructive and each adds one entry.
  EXPECT_EQ(c1["contract"]["permission_boundaries"], Json::parse(R"(["destructive", "destructive"])"));
  // A destructive label makes approval required even in a ready lane.
  EXPECT_EQ(c1["contract"]["human_approval_required"], true);

  const Json& c2 = snap["cards"][1];
  EXPECT_EQ(c2["contract"]["acceptance_checks_total"], 4u);  // both acceptance lists, not the checklist
  // Of t1's three tasks and t3's one, only the two boolean true count; the string "true" does not.
  EXPECT_EQ(c2["contract"]["acceptance_checks_completed"], 2u);
  EXPECT_EQ(c2["contract"]["human_approval_required"], false);  // safe_to_execute in a ready lane
  // The contract is complete with 2 of 4 checks done: the checks have to exist, not to be
  // finished.
  EXPECT_EQ(c2["contract"]["status"], "complete");
  EXPECT_EQ(c2["contract"]["missing"], Json::array());
  EXPECT_EQ(c2["due_date"], "2026-01-01");
  EXPECT_EQ(c2["source_key"], "planka:c2");

  const Json& c3 = snap["cards"][2];
  EXPECT_EQ(c3["labels"], Json::parse(R"(["Safe to execute", "new"])"));  // the later label wins
  EXPECT_EQ(c3["contract"]["human_approval_required"], true);             // review lane
  // A description of only spaces and newlines counts as no context; permission_boundary is not
  // missing, since "Safe to execute" carries a class.
  EXPECT_EQ(c3["contract"]["missing"], Json::parse(R"(["context", "acceptance_checks"])"));
  EXPECT_EQ(c3["is_closed"], true);

  const Json& c4 = snap["cards"][3];
  // A listId naming no list gives the unmapped state and an empty lane name rather than a refusal.
  EXPECT_EQ(c4["work_state"], "unmapped");
  EXPECT_EQ(c4["lane_name"], "");
  // The link to label id "missing" is dropped without a trace.
  EXPECT_EQ(c4["labels"], Json::array({"urgent"}));
  // urgent maps to no permission class, so the boundary is missing too.
  EXPECT_EQ(c4["contract"]["missing"], Json::parse(R"(["context", "acceptance_checks", "permission_boundary"])"));
  EXPECT_EQ(snap["cards"][4]["labels"], Json::array());  // same id: the labels went to the first
  EXPECT_EQ(snap["cards"][4]["lane_name"], "Ready for agent");

  // The tally has all eight states, zeros included: c1, c2 and the second c4 in the ready lane, c3
  // in review, the first c4 unmapped.
  EXPECT_EQ(snap["states"], Json::parse(R"({"archived":0,"blocked":0,"done":0,"in_progress":0,"inbox":0,
                                            "ready_for_agent":3,"review_required":1,"unmapped":1})"));
  // Four of five contracts are incomplete, all but c2; lanes counts the two lists.
  EXPECT_EQ(snap["counts"], Json::parse(R"({"cards":5,"incomplete_contracts":4,"lanes":2})"));
  // The board-wide list holds each class once and in byte order, though c1 carries destructive
  // twice.
  EXPECT_EQ(snap["detected_permission_labels"], Json::parse(R"(["destructive", "safe_to_execute"])"));
  // No ready or review warning, since both lanes exist; an unmapped card does not raise
  // unmapped_lanes, which concerns lists.
  EXPECT_EQ(snap["warnings"], Json::parse(R"(["done_lane_missing", "incomplete_card_contracts"])"));
  EXPECT_EQ(write_json(snap).find("Faire"), std::string::npos);  // descriptions never leave
}

// Names repeated over many cards are folded once and reused: every card
// still gets its own classes and counts, whatever the spelling of the name.
TEST(BoardSnapshot, RepeatedLabelAndTaskListNamesCountForEveryCard) {
  Json labels = Json::array(), card_labels = Json::array(), task_lists = Json::array(), tasks = Json::array(),
       cards = Json::array();
  labels.push_back({{"id", "a"}, {"name", "Sortie publique"}});
  labels.push_back({{"id", "b"}, {"name", "SORTIE  publique!"}});
  labels.push_back({{"id", "c"}, {"name", "urgent"}});
  for (int i = 0; i < 6; ++i) {
    const std::string id = "c" + std::to_string(i);
    cards.push_back({{"id", id}, {"name", id}, {"description", "x"}, {"position", i}});
    // Cards 2 and 5 get urgent, cards 1 and 3 get b, cards 0 and 4 get a; a and b fold alike
    // despite case, the doubled space and "!".
    card_labels.push_back({{"cardId", id}, {"labelId", i % 3 == 2 ? "c" : (i % 2 ? "b" : "a")}});
    // Even cards get an acceptance list named "Critères", odd ones "Notes", which counts for
    // nothing.
    task_lists.push_back({{"id", "t" + std::to_string(i)}, {"cardId", id}, {"name", i % 2 ? "Notes" : "Critères"}});
    // Card i gets i+1 tasks with only the first completed, so card 4 expects 5 in all and 1
    // completed.
    for (int k = 0; k <= i; ++k) tasks.push_back({{"taskListId", "t" + std::to_string(i)}, {"isCompleted", k == 0}});
  }
  Json snap = snapshot(board({{"labels", labels}, {"cardLabels", card_labels}, {"taskLists", task_lists},
                              {"tasks", tasks}, {"cards", cards}}));
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const Json& contract = snap["cards"][i]["contract"];
    EXPECT_EQ(contract["permission_boundaries"], i % 3 == 2 ? Json::array() : Json::array({"public_output"}));
    EXPECT_EQ(contract["acceptance_checks_total"], i % 2 ? 0u : static_cast<uint64_t>(i + 1));
    EXPECT_EQ(contract["acceptance_checks_completed"], i % 2 ? 0u : 1u);
  }
}

TEST(BoardSnapshot, WarningsAndFixedMembers) {
  // A board with no collections at all; the item's name keeps its spaces and projectId comes
  // through as project_id.
  Json empty = snapshot(board(Json::object(), Json::parse(R"({"id": "42", "name": " Roadmap ", "projectId": 9})")));
  // The three lane-missing warnings come in this order: ready, review, done.
  EXPECT_EQ(empty["warnings"], Json::parse(R"(["ready_for_agent_lane_missing","review_lane_missing","done_lane_missing"])"));
  // All eight states are present even with nothing to count.
  EXPECT_EQ(empty["states"].size(), 8u);
  EXPECT_EQ(empty["board"]["name"], " Roadmap ");
  EXPECT_EQ(empty["board"]["project_id"], 9u);
  EXPECT_TRUE(empty["board"]["updated_at"].is_null());
  // observed_at_ms and the evidence digest are the 7 and kDigest handed to the normaliser, not
  // values read from the reply.
  EXPECT_EQ(empty["observed_at_ms"], 7u);
  EXPECT_EQ(empty["evidence"]["source_response_sha256"], kDigest);
  EXPECT_EQ(empty["source"]["instance_url"], "https://planka.example");
  EXPECT_EQ(empty["read_only"], true);

  // A lane for each needed state plus Backlog, and one card whose contract is complete, with
  // "Vérification" counting as an acceptance list, so no warning comes.
  Json complete = Json::parse(R"({
    "lists": [{"id": "1", "name": "Backlog"}, {"id": "2", "name": "Ready for agent"}, {"id": "3", "name": "Review"},
              {"id": "4", "name": "Done"}],
    "labels": [{"id": "s", "name": "safe to execute"}], "cardLabels": [{"cardId": "c", "labelId": "s"}],
    "taskLists": [{"id": "t", "cardId": "c", "name": "Vérification"}], "tasks": [{"taskListId": "t"}],
    "cards": [{"id": "c", "listId": "2", "name": "C", "description": "ok"}]})");
  EXPECT_EQ(snapshot(board(complete))["warnings"], Json::array());
  // One list whose name maps to no state is enough for unmapped_lanes.
  complete["lists"].push_back({{"id", "5"}, {"name", "Someday"}});
  EXPECT_EQ(snapshot(board(complete))["warnings"], Json::array({"unmapped_lanes"}));
}

TEST(BoardSnapshot, EveryObjectInByteOrder) {
  // Walks every object and array; keys must rise strictly by byte comparison, so an out-of-order
  // or repeated key fails.
  std::function<void(const Json&)> check = [&](const Json& v) {
    if (v.is_object()) {
      std::string previous;
      bool first = true;
      for (auto& [k, child] : v.items()) {
        EXPECT_TRUE(first || previous < k) << previous << " then " << k;
        previous = k;
        first = false;
        check(child);
      }
    } else if (v.is_array()) {
      for (const auto& c : v) check(c);
    }
  };
  // Reply objects with keys out of order, placed where values are passed through, so the walk also
  // covers copied values.
  Json included = Json::parse(R"({"lists": [{"id": "1", "name": "Done", "position": {"z": 1, "a": 0}}],
    "cards": [{"id": "c", "listId": "1", "name": "C", "dueDate": {"y": 1, "b": 2}}]})");
  check(snapshot(board(included)));
}

// Generated boards holding every kind of member the normaliser reads, in
// every shape it meets (wrong types, missing members, later duplicate label
// ids, archive lists, non-number positions, acceptance lists by folded
// name), among members and collections it never reads.
Json generated_board(uint32_t seed, int cards) {
  // Seeded, so a seed gives the same board on every run and a failure can be replayed.
  std::mt19937 rng(seed);
  // Picks one option by the generator's output modulo the option count.
  auto pick = [&](std::initializer_list<Json> options) { return *(options.begin() + rng() % options.size()); };
  // Members the normaliser does not read, with nesting and a null, for the filter to drop.
  auto noise = [&] {
    return Json{{"createdAt", "2026-01-01T00:00:00.000Z"}, {"creatorUserId", "u" + std::to_string(rng() % 9)},
                {"meta", {{"nested", Json::array({1, Json{{"deep", {{"k", "v"}}}}, "x"})}, {"n", nullptr}}}};
  };
  // Integer, fractional, string, null, object and negative positions.
  auto position = [&] { return pick({Json(rng() % 50), Json(2.5 * (rng() % 9)), Json("3"), Json(nullptr),
                                     Json{{"z", 1}, {"a", 2}}, Json(-1)}); };
  // One list for every four cards, plus two: 13 cards give 5 lists.
  const int lists = 2 + cards / 4;
  Json lj = Json::array(), cj = Json::array(), labels = Json::array(), links = Json::array(), tls = Json::array(),
       tasks = Json::array();
  for (int i = 0; i < lists; ++i) {
    Json l = noise();
    l["id"] = "l" + std::to_string(i);
    l["name"] = pick({"Backlog", "  Ready FOR agent ", "En cours", "Relecture", "Terminé", "Archives", "Someday",
                      Json(7), "Bloqué"});
    // One list in four gets no position at all.
    if (rng() % 4) l["position"] = position();
    l["type"] = pick({"active", "archive", "closed", Json(nullptr)});
    l["boardId"] = "42";
    lj.push_back(l);
  }
  const char* label_names[] = {"Destructif", "public output", "urgent", "Safe to execute", "ACCES requis", "bug"};
  for (int i = 0; i < 8; ++i)  // ids 0..5, then later labels reusing ids 1 and 2
    labels.push_back(Json{{"id", "lab" + std::to_string(i < 6 ? i : i - 5)}, {"name", label_names[rng() % 6]},
                          {"color", "berry-red"}, {"boardId", "42"}});
  for (int i = 0; i < cards; ++i) {
    // i modulo cards-1 makes the last card take the id c0 again, so cards must be at least 2.
    const std::string id = "c" + std::to_string(i % (cards - 1));  // one id given twice
    Json c = noise();
    c["id"] = id;
    // One card in eight has no listId, and since the range reaches lists itself, one id names a
    // list that is never made.
    if (rng() % 8) c["listId"] = "l" + std::to_string(rng() % (lists + 1));
    c["name"] = pick({Json("Carte " + std::to_string(i)), Json(nullptr), Json("")});
    c["description"] = pick({"contexte", " \n ", Json(nullptr), Json(3)});
    if (rng() % 3) c["position"] = position();
    c["dueDate"] = pick({Json("2026-12-01"), Json(nullptr), Json{{"y", 1}, {"b", 2}}});
    c["isClosed"] = pick({true, false, "true"});
    if (rng() % 2) c["updatedAt"] = "2026-02-0" + std::to_string(1 + rng() % 9);
    c["coverAttachmentId"] = nullptr;
    cj.push_back(c);
    // Up to two links per card, to any label id or to one that no label has.
    for (int k = static_cast<int>(rng() % 3); k > 0; --k)
      links.push_back(Json{{"id", "cl" + std::to_string(rng())}, {"cardId", id},
                           {"labelId", pick({"lab0", "lab1", "lab2", "lab3", "lab4", "lab5", "missing"})}});
    // Up to two task lists per card, with ids unique by card index and k, and names that may or
    // may not fold to acceptance lists.
    for (int k = static_cast<int>(rng() % 3); k > 0; --k) {
      const std::string tl = "t" + std::to_string(i) + "_" + std::to_string(k);
      tls.push_back(Json{{"id", tl}, {"cardId", id}, {"position", 1},
                         {"name", pick({"Critères d'acceptation", "DoD", "Definition of Done", "VÉRIFICATION", "Notes",
                                        "Checklist"})}});
      // Up to three tasks each, completed as a boolean or as the string "true".
      for (int t = static_cast<int>(rng() % 4); t > 0; --t)
        tasks.push_back(Json{{"id", "x"}, {"taskListId", tl}, {"name", "Cas"}, {"isCompleted", pick({true, false, "true"})},
                             {"position", t}});
    }
  }
  Json item = noise();
  item["id"] = "42";
  item["name"] = "Feuille de route";
  item["projectId"] = pick({Json("p1"), Json(9), Json(nullptr)});
  item["updatedAt"] = pick({Json("2026-03-01"), Json{{"b", 1}, {"a", 0}}});
  // users, attachments and cardMemberships are collections the normaliser does not read.
  Json included = {{"users", Json::array({noise(), noise()})},
                   {"lists", lj},
                   {"cards", cj},
                   {"labels", labels},
                   {"cardLabels", links},
                   {"taskLists", tls},
                   {"tasks", tasks},
                   {"attachments", Json::array({noise()})},
                   {"cardMemberships", Json::array({noise()})}};
  // A top-level member beside item and included, which the filter must also drop.
  return Json{{"item", item}, {"included", included}, {"extra", noise()}};
}

TEST(BoardSnapshot, ReadingThroughTheObserversFilterGivesTheSameSnapshot) {
  // Twelve seeds with 13 to 90 cards, then one board of 1500 cards.
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    expect_filtered_reading_alike(write_json(generated_board(seed, 6 + static_cast<int>(seed) * 7)));
  }
  SCOPED_TRACE("large");
  expect_filtered_reading_alike(write_json(generated_board(99, 1500)));
}

}  // namespace
}  // namespace torvane::board_observer
