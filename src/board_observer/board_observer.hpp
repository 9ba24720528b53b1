#pragma once
// Read-only observation of one Planka board: the reply of a board read turned
// into a snapshot whose cards say what is still missing before an agent may
// take them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/result.hpp"

namespace torvane::board_observer {

inline constexpr const char* kBoardSnapshotSchema = "veltrano.board_snapshot.v1";
inline constexpr const char* kBoardObserverRequestSchema = "veltrano.board_observer_request.v1";
inline constexpr size_t kMaxBoardReplyBytes = 8388608;
// Heap the filtered reply and its snapshot take per reply byte, about (a
// reply of cards, lists and tasks, as Planka sends them).
inline constexpr size_t kBoardWorkBytesPerReplyByte = 8;

struct ObservePlankaBoardRequest {
  std::string schema;
  std::string adapter;
  std::string instance_url;
  std::string board_id;
  std::string api_key;
  std::optional<uint64_t> timeout_seconds;
};

struct BoardAddress {
  std::string board_url;      // <instance>/api/boards/<id>
  std::string instance_base;  // scheme, host, port and base path, no trailing "/"
  bool loopback = false;      // the host is this machine
};

// The key trimmed of Unicode white space: 1 to 1,024 bytes, no line break.
Result<std::string> validate_api_key(std::string_view api_key);
// The identifier trimmed: 1 to 128 bytes of ASCII letters, digits, "_", "-".
Result<std::string> validate_board_id(std::string_view board_id);
// The board URL and instance base address, or the French sentence of the
// first rule the instance address breaks (https, or http to this machine
// only; no credentials, query or fragment).
Result<BoardAddress> build_board_url(std::string_view instance_url, std::string_view board_id);
// SHA-256 of the raw reply bytes, lower-case hex.
std::string response_digest(std::string_view body);

// Effective time-out: 12 s when absent, otherwise clamped to 3..30 s.
uint64_t effective_timeout_seconds(std::optional<uint64_t> requested);

// The whole observation: checks, one GET, the reply read under the cap, the
// snapshot. `ca_file` trusts only that authority (tests); the command uses
// the system's roots.
Result<Json> observe_planka_board(const ObservePlankaBoardRequest& request,
                                  const std::optional<std::string>& ca_file = std::nullopt);

// Lower-cased, the common French accents folded, every run of other
// characters than letters and digits turned into one blank, trimmed:
// "  À faire -- Agent! " gives "a faire agent".
std::string fold_text(std::string_view text);

// The snapshot of one board reply. `board_id` is the trimmed, validated
// identifier asked for; `instance_url` the instance's base address;
// `response_sha256` the digest of the raw reply bytes. Fails only when the
// reply's board is absent, has another id or has no name. `now_ms` is the
// observation time written into the snapshot.
Result<Json> normalize_planka_board(const Json& reply, const std::string& board_id, const std::string& instance_url,
                                    const std::string& response_sha256, uint64_t now_ms);

// The members of a board reply the snapshot reads. A reply read with
// parse_json_filtered and this filter gives the same snapshot as the whole
// reply, without building the members nothing looks at.
const JsonMemberFilter& planka_reply_filter();
Result<Json> normalize_planka_board(const Json& reply, const std::string& board_id, const std::string& instance_url,
                                    const std::string& response_sha256);

}  // namespace torvane::board_observer

namespace torvane {
class Registry;

template <>
struct JsonRecord<board_observer::ObservePlankaBoardRequest> {
  static constexpr std::string_view what = "struct ObservePlankaBoardRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&board_observer::ObservePlankaBoardRequest::schema>("schema"),
      jsonread::member<&board_observer::ObservePlankaBoardRequest::adapter>("adapter"),
      jsonread::member<&board_observer::ObservePlankaBoardRequest::instance_url>("instance_url"),
      jsonread::member<&board_observer::ObservePlankaBoardRequest::board_id>("board_id"),
      jsonread::member<&board_observer::ObservePlankaBoardRequest::api_key>("api_key"),
      jsonread::member<&board_observer::ObservePlankaBoardRequest::timeout_seconds>("timeout_seconds").optional(),
  };
};

void register_board_observer_commands(Registry& r);
}  // namespace torvane
