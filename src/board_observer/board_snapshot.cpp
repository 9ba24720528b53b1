/*
 * Turns a board reply, a JSON object with an item and an included object of labels, card-label
 * links, task lists, tasks, lists and cards, into a read-only snapshot object.
 * normalize_planka_board first checks the item, then builds indexes of string views into the
 * reply: label names by id, label names per card, acceptance task lists per card, and task counts
 * per card. Lists become lanes in position order, each given a work state by its type or its
 * folded name. Cards then take their lane's state and get a contract recording what they lack.
 * fold_text makes the keys looked up in the lane and permission tables, and planka_reply_filter
 * names the reply members this reading uses.
 */
#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glib.h>

#include "board_observer/board_observer.hpp"
#include "lib/json_members.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane::board_observer {

namespace {

// The accented letters users write in French lane and label names; every
// other accented letter is kept as written.
char32_t fold_accent(char32_t c) {
  // Only the lower-case forms are listed; any other character, capitals included, is returned as
  // it is.
  switch (c) {
    case U'à': case U'â': case U'ä': return U'a';
    case U'ç': return U'c';
    case U'è': case U'é': case U'ê': case U'ë': return U'e';
    case U'î': case U'ï': return U'i';
    case U'ô': case U'ö': return U'o';
    case U'ù': case U'û': case U'ü': return U'u';
    default: return c;
  }
}

// True for the letter and number categories GLib assigns; punctuation, spaces, symbols and marks
// give false, and fold_text turns them into word breaks.
bool is_alphanumeric(char32_t c) {
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// Six bytes is the most g_unichar_to_utf8 writes for one character, and only the n bytes it
// reports are appended.
void append_utf8(std::string& out, char32_t c) {
  char buf[6];
  int n = g_unichar_to_utf8(static_cast<gunichar>(c), buf);
  out.append(buf, static_cast<size_t>(n));
}

// Reading rules: a missing or non-string text is "", a missing or
// non-array collection is empty, copied values are null when absent.
const std::string& text_of(const Json& obj, const char* key) {
  // The result is a reference, so the empty case needs an object that outlives the call; otherwise
  // it refers into obj, which must stay alive while the reference is used.
  static const std::string kEmpty;
  if (!obj.is_object()) return kEmpty;
  const Json* v = jsonread::member(obj, key);
  return v && v->is_string() ? v->get_ref<const std::string&>() : kEmpty;
}

Json copy_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const Json* v = jsonread::member(obj, key);
  // Any present value, a JSON null included, is copied through sorted_json; only a missing key
  // yields a fresh null.
  return v ? sorted_json(*v) : Json(nullptr);
}

bool is_true(const Json& obj, const char* key) {
  if (!obj.is_object()) return false;
  const Json* v = jsonread::member(obj, key);
  // Only a JSON true counts; a string "true" or the number 1 reads as false.
  return v && v->is_boolean() && v->get<bool>();
}

const Json& collection(const Json& included, const char* key) {
  // One shared empty array lets a missing collection be iterated like a present one.
  static const Json kEmpty = Json::array();
  if (!included.is_object()) return kEmpty;
  const Json* v = jsonread::member(included, key);
  return v && v->is_array() ? *v : kEmpty;
}

double position_key(const Json& entry) {
  if (entry.is_object())
    if (const Json* p = jsonread::member(entry, "position"); p && p->is_number()) return p->get<double>();
  // An entry with no numeric position gets the largest double, so it sorts after every positioned
  // entry.
  return std::numeric_limits<double>::max();
}

// The entries with their sort keys, in position order.
std::vector<std::pair<double, const Json*>> by_position(const Json& entries) {
  std::vector<std::pair<double, const Json*>> keyed;
  keyed.reserve(entries.size());
  for (const Json& e : entries) keyed.emplace_back(position_key(e), &e);
  // stable_sort keeps reply order among equal keys: positions 2, none, 1, none give the entries at
  // 1, then 2, then both unpositioned ones in reply order. The pointers refer into entries, which
  // must outlive the result.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return keyed;
}

// The eight work states in byte order; the snapshot's states object has a count under each, zero
// included.
constexpr std::array<const char*, 8> kStates = {"archived", "blocked",         "done",            "in_progress",
                                                "inbox",    "ready_for_agent", "review_required", "unmapped"};

const std::unordered_map<std::string, std::string>& lane_table() {
  // Keys are folded forms as fold_text makes them: a list named "À faire — Agent" folds to "a
  // faire agent" and reads as ready_for_agent. A name not listed stays unmapped.
  static const std::unordered_map<std::string, std::string> table = {
      {"inbox", "inbox"},
      {"backlog", "inbox"},
      {"boite de reception", "inbox"},
      {"ready", "ready_for_agent"},
      {"ready for agent", "ready_for_agent"},
      {"todo agent", "ready_for_agent"},
      {"to do agent", "ready_for_agent"},
      {"a faire agent", "ready_for_agent"},
      {"doing", "in_progress"},
      {"worker", "in_progress"},
      {"in progress", "in_progress"},
      {"en cours", "in_progress"},
      {"worker in progress", "in_progress"},
      {"review", "review_required"},
      {"relecture", "review_required"},
      {"human review", "review_required"},
      {"review required", "review_required"},
      {"validation humaine", "review_required"},
      {"bloque", "blocked"},
      {"blocked", "blocked"},
      {"done", "done"},
      {"fini", "done"},
      {"termine", "done"},
      {"archive", "archived"},
      {"archived", "archived"},
      {"archives", "archived"},
  };
  return table;
}

const std::unordered_map<std::string, std::string>& permission_table() {
  // Same folded keys, mapping label names to permission classes; a label not listed carries no
  // class and adds no permission boundary.
  static const std::unordered_map<std::string, std::string> table = {
      {"destructif", "destructive"},
      {"destructive", "destructive"},
      {"acces requis", "credential_needed"},
      {"credential needed", "credential_needed"},
      {"credentials needed", "credential_needed"},
      {"public output", "public_output"},
      {"sortie publique", "public_output"},
      {"human review", "human_review"},
      {"review human", "human_review"},
      {"revue humaine", "human_review"},
      {"needs approval", "needs_approval"},
      {"approval required", "needs_approval"},
      {"validation requise", "needs_approval"},
      {"safe to execute", "safe_to_execute"},
      {"execution autorisee", "safe_to_execute"},
  };
  return table;
}

bool is_acceptance_list(const std::string& folded) {
  // Matches a folded task-list name containing "accept", "verification" or "critere" anywhere, or
  // exactly "dod" or "definition of done": "Critères d'acceptation" folds to "criteres d
  // acceptation" and matches.
  return folded.find("accept") != std::string::npos || folded.find("verification") != std::string::npos ||
         folded == "dod" || folded == "definition of done" || folded.find("critere") != std::string::npos;
}

// A lane as cards see it: name points into the reply, state into a literal or a lane_table value,
// so neither refers to a temporary.
struct Lane {
  std::string_view name;
  std::string_view state;
};

// Acceptance task counts for one card, summed over all of its acceptance lists.
struct Counts {
  uint64_t total = 0;
  uint64_t completed = 0;
};

}  // namespace

// Lowers the text, folds the listed accents, keeps letters and numbers, and turns each run of
// other characters into one space, dropping runs at either end: "  Ready -- for   Agent!" gives
// "ready for agent".
std::string fold_text(std::string_view text) {
  const std::string lower = unicode_lower(text);
  std::string out;
  out.reserve(lower.size());
  // Set by a separator and written only before the next kept character, so neither a leading nor a
  // trailing run produces a space.
  bool pending_blank = false;
  for (size_t i = 0; i < lower.size();) {
    size_t len = 1;
    char32_t c = utf8_char_at(lower, i, len);
    i += len;
    char32_t folded = fold_accent(c);
    if (folded != c || is_alphanumeric(c)) {
      if (pending_blank && !out.empty()) out.push_back(' ');
      pending_blank = false;
      append_utf8(out, folded);
    } else {
      pending_blank = true;
    }
  }
  return trim(out);
}

// Keep in step with what normalize_planka_board reads: a member missing here
// reads as absent in the observer's snapshot.
const JsonMemberFilter& planka_reply_filter() {
  // Built once on first use: the reply keeps item and included, the item keeps four members, and
  // each included collection keeps only the members listed with it.
  static const JsonMemberFilter filter = [] {
    auto only = [](std::initializer_list<const char*> keys) {
      JsonMemberFilter f = JsonMemberFilter::only();
      for (const char* k : keys) f.keep(k);
      return f;
    };
    JsonMemberFilter included = JsonMemberFilter::only();
    included.keep("labels", only({"id", "name"}));
    included.keep("cardLabels", only({"cardId", "labelId"}));
    included.keep("taskLists", only({"id", "cardId", "name"}));
    included.keep("tasks", only({"taskListId", "isCompleted"}));
    included.keep("lists", only({"id", "name", "type", "position"}));
    included.keep("cards", only({"id", "listId", "name", "description", "position", "dueDate", "isClosed", "updatedAt"}));
    JsonMemberFilter reply = JsonMemberFilter::only();
    reply.keep("item", only({"id", "name", "projectId", "updatedAt"}));
    reply.keep("included", std::move(included));
    return reply;
  }();
  return filter;
}

Result<Json> normalize_planka_board(const Json& reply, const std::string& board_id, const std::string& instance_url,
                                    const std::string& response_sha256, uint64_t now_ms) {
  const Json* item = reply.is_object() ? jsonread::member(reply, "item") : nullptr;
  // The call fails in three cases: no item object, an item id that is not the board_id string
  // asked for, and a missing or blank name.
  if (!item || !item->is_object()) return err("Reponse Planka invalide: board absent.");
  const Json* id = jsonread::member(*item, "id");
  if (!id || !id->is_string() || id->get_ref<const std::string&>() != board_id)
    return err("Reponse Planka invalide: identifiant de board incoherent.");
  const Json* name = jsonread::member(*item, "name");
  // Trimming only decides whether the name is blank; the snapshot stores the name as sent.
  if (!name || !name->is_string() || trim(name->get_ref<const std::string&>()).empty())
    return err("Reponse Planka invalide: nom de board absent.");

  static const Json kNoIncluded = Json::object();
  const Json* found_included = reply.is_object() ? jsonread::member(reply, "included") : nullptr;
  // A reply without an included object reads as having every collection empty, which gives a
  // snapshot with no lanes and no cards.
  const Json& included = found_included && found_included->is_object() ? *found_included : kNoIncluded;

  // The indexes below point into the reply, which outlives them: no
  // identifier or name is copied until it goes into the snapshot.
  const Json& labels = collection(included, "labels");
  std::unordered_map<std::string_view, std::string_view> label_names;
  label_names.reserve(labels.size());
  for (const Json& label : labels) {
    const std::string& label_id = text_of(label, "id");
    // Labels without an id are skipped; a repeated label id keeps the name seen last.
    if (!label_id.empty()) label_names[label_id] = text_of(label, "name");
  }

  const Json& links = collection(included, "cardLabels");
  std::unordered_map<std::string_view, std::vector<std::string_view>> card_labels;
  card_labels.reserve(links.size());
  for (const Json& link : links) {
    // Links to unknown labels are dropped; a link repeated for the same card adds the name twice
    // here, and the sort and unique step below removes the repeat.
    auto it = label_names.find(text_of(link, "labelId"));
    if (it != label_names.end()) card_labels[text_of(link, "cardId")].push_back(it->second);
  }

  // Boards repeat a few list and label names many times: each distinct name
  // is folded once.
  const Json& task_lists = collection(included, "taskLists");
  std::unordered_map<std::string_view, bool> acceptance_by_name;
  std::unordered_map<std::string_view, std::string_view> acceptance_lists;  // task list id -> card id
  acceptance_lists.reserve(task_lists.size());
  for (const Json& list : task_lists) {
    const std::string& list_name = text_of(list, "name");
    auto known = acceptance_by_name.find(list_name);
    if (known == acceptance_by_name.end())
      known = acceptance_by_name.emplace(list_name, is_acceptance_list(fold_text(list_name))).first;
    // Only lists whose name reads as acceptance are indexed, and a repeated list id keeps the card
    // seen last.
    if (known->second) acceptance_lists[text_of(list, "id")] = text_of(list, "cardId");
  }

  std::unordered_map<std::string_view, Counts> acceptance;
  acceptance.reserve(acceptance_lists.size());
  for (const Json& task : collection(included, "tasks")) {
    auto it = acceptance_lists.find(text_of(task, "taskListId"));
    // Tasks of other lists are skipped; each counted task adds to total and, when isCompleted is
    // true, to completed, so three checks with two done read 2 of 3.
    if (it == acceptance_lists.end()) continue;
    Counts& c = acceptance[it->second];
    ++c.total;
    if (is_true(task, "isCompleted")) ++c.completed;
  }

  const Json& lists = collection(included, "lists");
  Json lanes = Json::array();
  lanes.get_ref<Json::array_t&>().reserve(lists.size());
  std::unordered_map<std::string_view, Lane> lane_index;
  lane_index.reserve(lists.size());
  std::set<std::string_view> lane_states;
  // Lanes are written and lane_index is filled in position order.
  for (const auto& [list_key, list] : by_position(lists)) {
    const std::string& list_name = text_of(*list, "name");
    std::string_view state = "unmapped";
    // Planka 2 gives every board two nameless system lists, "archive" and
    // "trash"; neither holds work, and both would otherwise read as unmapped.
    if (const std::string& type = text_of(*list, "type"); type == "archive" || type == "trash") {
      state = "archived";
    } else if (auto it = lane_table().find(fold_text(list_name)); it != lane_table().end()) {
      state = it->second;
    }
    Json lane = Json::object();
    // Members go in byte order, as in the other objects written with json_append_member.
    json_reserve_members(lane, 5);
    json_append_member(lane, "name", list_name);
    json_append_member(lane, "position", copy_of(*list, "position"));
    json_append_member(lane, "source_id", text_of(*list, "id"));
    json_append_member(lane, "source_type", text_of(*list, "type"));
    json_append_member(lane, "work_state", std::string(state));
    lanes.push_back(std::move(lane));
    // Records which states the board's lanes offer; the lane warnings below come from this set,
    // not from the cards.
    lane_states.insert(state);
    // A repeated list id keeps the lane seen last, so its cards take that lane's name and state.
    lane_index[text_of(*list, "id")] = Lane{list_name, state};
  }

  // Classes that require human approval; safe_to_execute is the one class in permission_table left
  // out.
  static const std::set<std::string> kApprovalClasses = {"destructive", "human_review", "public_output",
                                                         "needs_approval", "credential_needed"};
  std::unordered_map<std::string_view, const std::string*> permission_by_label;  // nullptr: no permission class
  // Caches the class per label name, so each distinct name is folded and looked up once; the
  // pointer refers into the static permission_table.
  auto permission_of = [&](std::string_view label) {
    auto known = permission_by_label.find(label);
    if (known == permission_by_label.end()) {
      auto it = permission_table().find(fold_text(label));
      known = permission_by_label.emplace(label, it == permission_table().end() ? nullptr : &it->second).first;
    }
    return known->second;
  };

  std::unordered_map<std::string_view, uint64_t> state_counts;
  // A std::set keeps the detected classes free of repeats and in byte order for the snapshot.
  std::set<std::string> detected;
  uint64_t incomplete = 0;
  const Json& card_entries = collection(included, "cards");
  Json cards = Json::array();
  cards.get_ref<Json::array_t&>().reserve(card_entries.size());
  std::vector<std::string_view> names;
  for (const auto& [card_key, card] : by_position(card_entries)) {
    const std::string& card_id = text_of(*card, "id");
    const std::string& list_id = text_of(*card, "listId");
    Lane lane{"", "unmapped"};
    // A card whose listId matches no lane counts as unmapped, with an empty lane name.
    if (auto it = lane_index.find(list_id); it != lane_index.end()) lane = it->second;
    // Counts cards per state for the states object; lane_states tracks lanes only.
    ++state_counts[lane.state];

    names.clear();
    if (auto it = card_labels.find(card_id); it != card_labels.end()) {
      // Moves the card's names out of card_labels instead of copying them; a later card with the
      // same id therefore finds none.
      names.swap(it->second);
      card_labels.erase(it);
    }
    // Sorting by bytes and removing adjacent repeats leaves one entry per distinct name, so two
    // labels both named "Blocked" appear once.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    Json boundaries = Json::array();
    // Approval starts from the lane: every card in a review_required lane needs it, whatever its
    // labels.
    bool approval = lane.state == "review_required";
    for (std::string_view label : names) {
      const std::string* permission = permission_of(label);
      if (!permission) continue;
      // Boundaries follow the sorted names; "Destructif" and "destructive" are distinct names of
      // one class and add it twice, while detected keeps it once.
      boundaries.push_back(*permission);
      detected.insert(*permission);
      if (kApprovalClasses.count(*permission)) approval = true;
    }
    Json label_list = Json::array();
    label_list.get_ref<Json::array_t&>().reserve(names.size());
    for (std::string_view label : names) label_list.push_back(std::string(label));

    Counts checks;
    if (auto it = acceptance.find(card_id); it != acceptance.end()) checks = it->second;
    // A description of only whitespace counts as no context.
    const bool context_present = !trim_view(text_of(*card, "description")).empty();
    Json missing = Json::array();
    if (!context_present) missing.push_back("context");
    // An acceptance list with no tasks leaves total at 0, so the checks still count as missing.
    if (checks.total == 0) missing.push_back("acceptance_checks");
    if (boundaries.empty()) missing.push_back("permission_boundary");
    // A card with a description, no acceptance tasks and the label "Revue humaine" lacks only
    // acceptance_checks: status incomplete, boundaries [human_review], approval required.
    if (!missing.empty()) ++incomplete;

    // Written member by member in byte order, as the snapshot's objects are.
    const char* status = missing.empty() ? "complete" : "incomplete";
    Json contract = Json::object();
    json_reserve_members(contract, 8);
    json_append_member(contract, "acceptance_checks_completed", checks.completed);
    json_append_member(contract, "acceptance_checks_total", checks.total);
    json_append_member(contract, "context_present", context_present);
    // Always false here, whatever the status; the snapshot's permissions also deny execute_work.
    json_append_member(contract, "execution_allowed", false);
    json_append_member(contract, "human_approval_required", approval);
    json_append_member(contract, "missing", std::move(missing));
    json_append_member(contract, "permission_boundaries", std::move(boundaries));
    json_append_member(contract, "status", status);

    Json out = Json::object();
    json_reserve_members(out, 12);
    json_append_member(out, "contract", std::move(contract));
    json_append_member(out, "due_date", copy_of(*card, "dueDate"));
    json_append_member(out, "is_closed", is_true(*card, "isClosed"));
    json_append_member(out, "labels", std::move(label_list));
    json_append_member(out, "lane_id", list_id);
    json_append_member(out, "lane_name", std::string(lane.name));
    json_append_member(out, "name", text_of(*card, "name"));
    json_append_member(out, "position", copy_of(*card, "position"));
    json_append_member(out, "source_id", card_id);
    // Uses the same "planka:" prefix that source.source_key_prefix states.
    json_append_member(out, "source_key", "planka:" + card_id);
    json_append_member(out, "updated_at", copy_of(*card, "updatedAt"));
    json_append_member(out, "work_state", std::string(lane.state));
    cards.push_back(std::move(out));
  }

  Json states = Json::object();
  for (const char* s : kStates) {
    auto it = state_counts.find(s);
    // Each state in kStates gets a member, zero when no card is in it.
    states[s] = it == state_counts.end() ? uint64_t{0} : it->second;
  }

  Json warnings = Json::array();
  // A board with no lanes gets the three missing-lane warnings and no unmapped one.
  if (lane_states.count("unmapped")) warnings.push_back("unmapped_lanes");
  if (!lane_states.count("ready_for_agent")) warnings.push_back("ready_for_agent_lane_missing");
  if (!lane_states.count("review_required")) warnings.push_back("review_lane_missing");
  if (!lane_states.count("done")) warnings.push_back("done_lane_missing");
  if (incomplete > 0) warnings.push_back("incomplete_card_contracts");

  Json detected_list = Json::array();
  for (const auto& d : detected) detected_list.push_back(d);

  // Sizes are read before the arrays are moved into the snapshot.
  const uint64_t card_count = cards.size();
  const uint64_t lane_count = lanes.size();
  Json snapshot = Json::object();
  json_reserve_members(snapshot, 16);
  snapshot["adapter"] = "planka";
  Json board = Json::object();
  // The name as sent, untrimmed.
  board["name"] = name->get<std::string>();
  board["project_id"] = copy_of(*item, "projectId");
  board["updated_at"] = copy_of(*item, "updatedAt");
  snapshot["board"] = std::move(board);
  snapshot["cards"] = std::move(cards);
  snapshot["contract_version"] = "2026-07-12";
  Json counts = Json::object();
  counts["cards"] = card_count;
  counts["incomplete_contracts"] = incomplete;
  counts["lanes"] = lane_count;
  snapshot["counts"] = std::move(counts);
  snapshot["detected_permission_labels"] = std::move(detected_list);
  Json evidence = Json::object();
  evidence["adapter_profile"] = "planka-openapi-2.0.1";
  evidence["source_response_sha256"] = response_sha256;
  snapshot["evidence"] = std::move(evidence);
  snapshot["lanes"] = std::move(lanes);
  snapshot["observed_at_ms"] = now_ms;
  Json permissions = Json::object();
  // Fixed flags: read_board is the only permission set to true.
  permissions["create_comments"] = false;
  permissions["execute_work"] = false;
  permissions["move_cards"] = false;
  permissions["read_board"] = true;
  permissions["write_board"] = false;
  snapshot["permissions"] = std::move(permissions);
  Json privacy = Json::object();
  for (const char* k : {"api_key_returned", "attachments_returned", "comments_returned", "custom_fields_returned",
                        "raw_descriptions_returned", "users_returned"})
    privacy[k] = false;
  snapshot["privacy"] = std::move(privacy);
  snapshot["read_only"] = true;
  snapshot["schema"] = kBoardSnapshotSchema;
  Json source = Json::object();
  source["adapter"] = "planka";
  source["board_id"] = board_id;
  source["instance_url"] = instance_url;
  source["source_key_prefix"] = "planka:";
  snapshot["source"] = std::move(source);
  snapshot["states"] = std::move(states);
  snapshot["warnings"] = std::move(warnings);
  return snapshot;
}

Result<Json> normalize_planka_board(const Json& reply, const std::string& board_id, const std::string& instance_url,
                                    const std::string& response_sha256) {
  // Same conversion stamped with torvane::now_ms(); the five-argument form takes the time as a
  // parameter instead.
  return normalize_planka_board(reply, board_id, instance_url, response_sha256, torvane::now_ms());
}

}  // namespace torvane::board_observer
