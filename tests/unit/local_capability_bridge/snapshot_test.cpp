// The capability snapshot's checks, in their order, with their sentences;
// the kept bytes; the start request's reader and the session length.
#include <gtest/gtest.h>

#include <functional>

#include "kit/capability_snapshot.hpp"
#include "lib/text.hpp"
#include "local_capability_bridge/local_capability_bridge.hpp"

namespace torvane::local_capability_bridge {
namespace {

using testkit::reseal_passport;
using testkit::valid_capability_snapshot;

// A valid snapshot with an extra nested member must come back exactly as canonical_json of the
// input. That means no newlines and no space after colons. Keys are sorted at every depth, so "a"
// precedes "b" inside zz_extra. Non-ASCII text stays as raw UTF-8. The starts_with check shows
// that "benchmark_proofs" is the smallest key of valid_capability_snapshot().
TEST(Snapshot, AValidSnapshotIsKeptAsCompactJsonWithSortedKeys) {
  Json snapshot = valid_capability_snapshot();
  // The name zz_extra sorts last among the keys, and an unknown top-level member is kept in the
  // output rather than rejected.
  snapshot["zz_extra"] = Json::object({{"b", 1}, {"a", "é"}});
  auto kept = validate_payload(snapshot);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(*kept, canonical_json(snapshot));
  EXPECT_EQ(kept->find('\n'), std::string::npos);
  EXPECT_EQ(kept->find("\": "), std::string::npos);
  EXPECT_NE(kept->find(R"("zz_extra":{"a":"é","b":1})"), std::string::npos);
  EXPECT_TRUE(kept->starts_with(R"({"benchmark_proofs":)"));
}

// Each case breaks one field of an otherwise valid snapshot and expects validate_payload to fail
// with exactly that field's sentence. Where a change could trip several checks, the sentence shows
// which check runs first. For example, erasing "permissions" reports read_capabilities, and
// erasing "privacy" reports local_only.
TEST(Snapshot, EachCheckAnswersItsOwnSentenceInOrder) {
  using Mutation = std::function<void(Json&)>;
  // erase removes a top-level member. set writes a value at a JSON pointer, so nested fields can
  // be replaced without touching the passport's digest.
  auto erase = [](const char* key) { return Mutation([key](Json& s) { s.erase(key); }); };
  auto set = [](const char* pointer, Json value) {
    return Mutation([pointer, value](Json& s) { s[Json::json_pointer(pointer)] = value; });
  };
  // Changes inside the passport are resealed, so the digest check does not
  // hide the check under test.
  auto set_sealed = [](const char* pointer, Json value) {
    return Mutation([pointer, value](Json& s) {
      s[Json::json_pointer(pointer)] = value;
      reseal_passport(s);
    });
  };
  struct Case {
    const char* label;
    Mutation mutate;
    const char* sentence;
  };
  // These eight names form the catalogue the validator accepts. The two lists derived from them
  // below test the catalogue's size and the uniqueness of its names.
  std::vector<std::string> tools8 = {"veltrano_get_torvane_status",      "veltrano_get_machine_profile",
                                     "veltrano_get_hardware_doctor",     "veltrano_list_installed_models",
                                     "veltrano_get_model_recommendation", "veltrano_get_benchmark_proofs",
                                     "veltrano_get_capability_passport", "veltrano_get_corvessa_desk_handoff"};
  std::vector<std::string> with_duplicate = tools8;
  // Replacing the last name with the first keeps eight entries but only seven distinct names. The
  // "incomplete" sentence expected for this case shows that counting entries alone does not
  // satisfy the check.
  with_duplicate[7] = tools8[0];
  std::vector<std::string> nine = tools8;
  // A ninth name is refused as well, so extra tools fail just as missing ones do.
  nine.push_back("veltrano_extra");
  // The string "true" fails read_only, so that check needs the boolean true. A null install or
  // write permission fails the must-be-false check, as does true. An object in place of the tool
  // list, or no list at all, gets the list sentence rather than the catalogue one. A name in
  // capitals fails, so names are compared case-sensitively. The assurance and integrity sentences
  // name their pointer from inside the passport, as "/assurance/..." rather than
  // "/passport/assurance/...".
  const std::vector<Case> cases = {
      {"not an object", [](Json& s) { s = Json::array(); }, "Schema de passerelle locale invalide."},
      {"schema", set("/schema", "veltrano.local_capability_bridge.v2"), "Schema de passerelle locale invalide."},
      {"contract version", set("/contract_version", "2026-07-28"), "Version de contrat local invalide."},
      {"read_only as a string", set("/read_only", "true"), "Contrat local invalide: /read_only doit valoir true."},
      {"no permissions", erase("permissions"),
       "Contrat local invalide: /permissions/read_capabilities doit valoir true."},
      {"may install", set("/permissions/install_models", true),
       "Contrat local invalide: /permissions/install_models doit valoir false."},
      {"may write configuration", set("/permissions/write_configuration", nullptr),
       "Contrat local invalide: /permissions/write_configuration doit valoir false."},
      {"no privacy", erase("privacy"), "Contrat local invalide: /privacy/local_only doit valoir true."},
      {"not ephemeral", set("/privacy/ephemeral", false), "Contrat local invalide: /privacy/ephemeral doit valoir true."},
      {"account tokens", set("/privacy/account_tokens_included", true),
       "Contrat local invalide: /privacy/account_tokens_included doit valoir false."},
      {"mcp not read-only", set("/mcp/read_only", false), "Contrat local invalide: /mcp/read_only doit valoir true."},
      {"actions exposed", set("/mcp/actions_exposed", true),
       "Contrat local invalide: /mcp/actions_exposed doit valoir false."},
      {"transport", set("/mcp/transport", "sse"), "Transport MCP local invalide."},
      {"protocol version", set("/mcp/protocol_version", "2025-06-18"), "Version de protocole MCP locale invalide."},
      {"tools as an object", set("/mcp/tools", Json::object()), "Liste des outils MCP locale invalide."},
      {"no tools", [](Json& s) { s["mcp"].erase("tools"); }, "Liste des outils MCP locale invalide."},
      {"seven tools and a duplicate", set("/mcp/tools", with_duplicate), "Catalogue des outils MCP local incomplet."},
      {"a ninth tool", set("/mcp/tools", nine), "Catalogue des outils MCP local incomplet."},
      {"a name in capitals", set("/mcp/tools/0", "VELTRANO_GET_TORVANE_STATUS"),
       "Catalogue des outils MCP local incomplet."},
      {"no passport", erase("passport"), "Schema de l'instantane de capacites invalide."},
      {"passport schema", set_sealed("/passport/schema", "veltrano.ai_capability_passport.v2"),
       "Schema de l'instantane de capacites invalide."},
      {"document kind", set_sealed("/passport/document_kind", "passport"), "Type de document de capacites invalide."},
      {"passport version", set_sealed("/passport/passport_version", "1.5.0"),
       "Version de l'instantane de capacites invalide."},
      {"assurance level", set_sealed("/passport/assurance/level", "attested"),
       "Niveau d'assurance de l'instantane invalide."},
      {"producer layer", set_sealed("/passport/assurance/producer_layer", "native"),
       "Niveau d'assurance de l'instantane invalide."},
      {"digest producer", set_sealed("/passport/assurance/digest_generated_by", "openssl"),
       "Niveau d'assurance de l'instantane invalide."},
      {"verification semantics", set_sealed("/passport/integrity/verification_semantics", "provenance"),
       "Niveau d'assurance de l'instantane invalide."},
      {"native rederived", set_sealed("/passport/assurance/native_rederived", true),
       "Contrat local invalide: /assurance/native_rederived doit valoir false."},
      {"provenance verified", set_sealed("/passport/assurance/provenance_verified", true),
       "Contrat local invalide: /assurance/provenance_verified doit valoir false."},
      {"identity signature", set_sealed("/passport/integrity/identity_signature", true),
       "Contrat local invalide: /integrity/identity_signature doit valoir false."},
      {"not portable", set_sealed("/passport/assurance/portable_unsigned_json", false),
       "Contrat local invalide: /assurance/portable_unsigned_json doit valoir true."},
      {"digest algorithm", set("/passport/integrity/algorithm", "SHA-512"),
       "Algorithme du checksum de l'instantane invalide."},
      {"canonicalization", set("/passport/integrity/canonicalization", "jcs"),
       "Canonicalisation de l'instantane invalide."},
      {"digest of 63 digits",
       [](Json& s) {
         // Dropping the first character leaves 63 digits, so the length check rejects the digest
         // before any comparison with a recomputed one.
         auto& d = s["passport"]["integrity"]["digest"];
         d = d.get<std::string>().substr(1);
       },
       "Checksum SHA-256 de l'instantane invalide."},
      {"digest of 65 digits",
       [](Json& s) {
         auto& d = s["passport"]["integrity"]["digest"];
         // Appending one digit gives 65 characters, which the same length check rejects.
         d = d.get<std::string>() + "0";
       },
       "Checksum SHA-256 de l'instantane invalide."},
      {"digest with a non-hex digit",
       [](Json& s) {
         auto& d = s["passport"]["integrity"]["digest"];
         std::string t = d.get<std::string>();
         // The letter 'g' lies just past the hex range, so the length stays 64 and only the
         // character check can reject this digest.
         t[10] = 'g';
         d = t;
       },
       "Checksum SHA-256 de l'instantane invalide."},
      {"digest missing", [](Json& s) { s["passport"]["integrity"].erase("digest"); },
       "Checksum SHA-256 de l'instantane invalide."},
      {"passport changed without a new digest", set("/passport/machine/ram_gb", 64),
       "Coherence de l'instantane non verifiee."},
  };
  // Each case starts from a fresh valid snapshot, so no mutation carries over into the next case.
  // SCOPED_TRACE tags any failure with the case's label.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json snapshot = valid_capability_snapshot();
    c.mutate(snapshot);
    auto r = validate_payload(snapshot);
    // ASSERT_FALSE returns from the whole test. A case that is unexpectedly accepted therefore
    // stops the remaining cases from running.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.sentence);
  }
}

// These are the changes validate_payload must tolerate, each applied alone to a fresh valid
// snapshot.
TEST(Snapshot, ChangesTheChecksAllowStillPass) {
  using Mutation = std::function<void(Json&)>;
  struct Case {
    const char* label;
    Mutation mutate;
  } cases[] = {
      {"tools in reverse order",
       [](Json& s) {
         auto& t = s["mcp"]["tools"];
         // Reversed tools still pass, so the catalogue check ignores the order of the names.
         std::reverse(t.begin(), t.end());
       }},
      {"digest stored in upper case",
       [](Json& s) {
         auto& d = s["passport"]["integrity"]["digest"];
         // An upper-case digest is accepted, so the stored digest is compared without regard to
         // the case of its hex letters.
         d = ascii_upper(d.get<std::string>());
       }},
      {"another integrity member changed", [](Json& s) { s["passport"]["integrity"]["scope"] = "anything"; }},
      {"no copied members at all",
       [](Json& s) {
         // All five of these members may be absent together without any error.
         for (const char* k : {"installed_models", "recommendation", "benchmark_proofs", "corvessa_desk",
                               "generated_at"})
           s.erase(k);
       }},
      {"extra members everywhere",
       [](Json& s) {
         // Unknown members are ignored inside mcp, inside permissions and at the top level.
         s["mcp"]["extra"] = 1;
         s["permissions"]["extra"] = true;
         s["extra"] = Json::array();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json snapshot = valid_capability_snapshot();
    c.mutate(snapshot);
    auto r = validate_payload(snapshot);
    EXPECT_TRUE(r.ok()) << r.error();
  }
}

// The size limit is measured on the canonical JSON, not on the form the caller sent.
TEST(Snapshot, TheSizeLimitIsOnTheCompactForm) {
  Json snapshot = valid_capability_snapshot();
  // Measuring with an empty padding string first counts the key, its quotes and its comma in base.
  // Filling with kMaxSnapshotBytes - base characters then lands exactly on the limit.
  snapshot["padding"] = "";
  const size_t base = canonical_json(snapshot).size();
  snapshot["padding"] = std::string(kMaxSnapshotBytes - base, 'p');
  // This pins kMaxSnapshotBytes at 1048576, which is 2^20 bytes.
  ASSERT_EQ(canonical_json(snapshot).size(), 1048576u);
  auto at_limit = validate_payload(snapshot);
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  // The limit is inclusive: a snapshot of exactly 1048576 bytes is kept whole.
  EXPECT_EQ(at_limit->size(), 1048576u);

  // One more padding byte gives 1048577. The error quotes both that size and the maximum.
  snapshot["padding"] = std::string(kMaxSnapshotBytes - base + 1, 'p');
  auto over = validate_payload(snapshot);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "Instantane local trop volumineux: 1048577 octets (maximum 1048576).");
}

// Decoding the start request checks only its shape. Any JSON value, even null, is accepted as the
// payload here, and unknown members are ignored. A null ttl_seconds counts as absent, and 0 is
// kept as 0. A negative number, a float or a string for ttl_seconds fails with a type message.
TEST(StartRequest, ReadsPayloadAndAnOptionalLength) {
  struct Case {
    const char* json;
    std::optional<std::string> error;
    std::optional<uint64_t> ttl;
  } cases[] = {
      {R"({"payload":{}})", std::nullopt, std::nullopt},
      {R"({"payload":null,"ttl_seconds":null})", std::nullopt, std::nullopt},
      {R"({"payload":1,"ttl_seconds":0,"other":true})", std::nullopt, 0},
      {R"({"payload":{},"ttl_seconds":5000})", std::nullopt, 5000},
      {R"({"ttl_seconds":60})", "missing field `payload`", std::nullopt},
      {R"({"payload":{},"ttl_seconds":-1})", "invalid value: integer `-1`, expected u64", std::nullopt},
      {R"({"payload":{},"ttl_seconds":2.5})", "invalid type: floating point `2.5`, expected u64", std::nullopt},
      {R"({"payload":{},"ttl_seconds":"60"})", "invalid type: string \"60\", expected u64", std::nullopt},
      {R"([])", "invalid type: sequence, expected struct LocalCapabilityBridgeRequest", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Every case is well-formed JSON, so value() succeeds. Only decode can fail, and it reports
    // its error as text.
    auto r = JsonDecode<LocalCapabilityBridgeRequest>::decode(parse_json(c.json).value());
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->ttl_seconds, c.ttl);
    }
  }
}

// effective_ttl_seconds gives 900 when no length is asked. It raises a request below 60 to 60 and
// caps one above 1800 at 1800. The prompt shows minutes rounded up: 61 seconds gives 2 minutes,
// while 60 gives 1.
TEST(StartRequest, SessionLengthAndTheMinutesThePromptShows) {
  struct Case {
    std::optional<uint64_t> requested;
    uint64_t seconds;
    const char* first_line;
  } cases[] = {
      {std::nullopt, 900, "Ouvrir pendant 15 minutes un serveur MCP temporaire sur 127.0.0.1 ?"},
      {0, 60, "Ouvrir pendant 1 minutes un serveur MCP temporaire sur 127.0.0.1 ?"},
      {60, 60, "Ouvrir pendant 1 minutes un serveur MCP temporaire sur 127.0.0.1 ?"},
      {61, 61, "Ouvrir pendant 2 minutes un serveur MCP temporaire sur 127.0.0.1 ?"},
      {1800, 1800, "Ouvrir pendant 30 minutes un serveur MCP temporaire sur 127.0.0.1 ?"},
      {100000, 1800, "Ouvrir pendant 30 minutes un serveur MCP temporaire sur 127.0.0.1 ?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(effective_ttl_seconds(c.requested), c.seconds);
    // The prompt takes the whole start request, so the requested length flows through to the first
    // line unchanged.
    auto prompt = bridge_native_confirmation_prompt({valid_capability_snapshot(), c.requested});
    ASSERT_TRUE(prompt.ok()) << prompt.error();
    // Only the first line is checked here. Requiring a newline after it stops a longer number from
    // matching by prefix.
    EXPECT_TRUE(prompt->message.starts_with(std::string(c.first_line) + "\n")) << prompt->message;
  }
}

TEST(StartRequest, ThePromptsTexts) {
  // The count of 8 read tools in the message matches the catalogue size checked in the snapshot
  // tests.
  auto prompt = bridge_native_confirmation_prompt({valid_capability_snapshot(), std::nullopt});
  ASSERT_TRUE(prompt.ok());
  EXPECT_EQ(prompt->title, "Ouvrir le serveur MCP local");
  EXPECT_EQ(prompt->message,
            "Ouvrir pendant 15 minutes un serveur MCP temporaire sur 127.0.0.1 ?\n"
            "\n"
            "8 outils de lecture exposeront uniquement l'instantané Veltrano préparé.\n"
            "Aucune installation, suppression, analyse, conversation, benchmark ou autre action ne pourra être "
            "déclenchée.\n"
            "Le jeton restera uniquement en mémoire et sera révoqué à l'arrêt ou à l'expiration.\n"
            "\n"
            "Aucun port ne sera ouvert avant votre confirmation dans cette boîte de dialogue système.");
  EXPECT_EQ(prompt->confirm_label, "Ouvrir en lecture seule");
  EXPECT_EQ(prompt->cancel_label, "Annuler");

  // An empty object is refused with the same schema sentence validate_payload gives. A payload
  // that fails validation therefore produces no prompt at all.
  auto refused = bridge_native_confirmation_prompt({Json::object(), std::nullopt});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Schema de passerelle locale invalide.");
}

}  // namespace
}  // namespace torvane::local_capability_bridge
