// Cleaning console text of the runtime and of a model run through it.
#include <gtest/gtest.h>

#include "ollama_runtime/ollama_output.hpp"
#include "lib/text.hpp"

namespace torvane {
namespace {

// Each row pins one rule of clean_benchmark_output: control sequences, carriage returns and white
// space fold into single spaces; replacement characters and invalid bytes are dropped; with a
// thinking marker or think tags only the answer after the trace survives, and after a marker a
// final full stop or ellipsis is trimmed, while reasoning-like phrases outside a trace are kept.
TEST(CleanBenchmarkOutput, Cases) {
  struct Case {
    const char* label;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"only blanks and control sequences", " \x1b[2K\x1b[1G \r\n\t\x1b[?25l ", ""},
      {"a removal line", "deleted 'x:1b'\n", "deleted 'x:1b'"},
      {"spinner with control sequences and carriage returns",
       "\x1b[?25l\xe2\xa0\x8b \x1b[K\r\x1b[2Kdeleted 'x:1b'\r\x1b[2Kdeleted 'x:1b'\n",
       "\xe2\xa0\x8b deleted 'x:1b' deleted 'x:1b'"},
      {"marker path trims the final full stop",
       "Thinking...\nOkay, the user asks about VRAM.\n...done thinking.\n\nLa VRAM garde le modèle en mémoire.",
       "La VRAM garde le modèle en mémoire"},
      {"marker at the very end: line path, the marker line contributes nothing",
       "Thinking...\nOkay, first idea.\nReponse A\n...done thinking.", "Reponse A"},
      {"think tags with a reasoning phrase", "<think>\nLet me check the specs.\n</think>\nRéponse courte.",
       "Réponse courte."},
      {"think tags with another line", "<think>\nThe user wants X.\n</think>\nAnswer.", "The user wants X. Answer."},
      {"marker in capitals", "DONE THINKING: Réponse", "Réponse"},
      {"two markers, the last at the end", "a done thinking b\nc done thinking", "b"},
      {"replacement characters removed", "Bon\xef\xbf\xbdjour \xef\xbf\xbd", "Bonjour"},
      {"invalid bytes count as replacement characters", "Bon\xffjour", "Bonjour"},
      {"ellipsis trimmed after the marker", "done thinking \xe2\x80\xa6 - Oui \xe2\x80\xa6", "Oui"},
      {"phrases outside a trace are kept", "Okay, voici la reponse.", "Okay, voici la reponse."},
      {"white space folded", "  un \t deux\u00a0\u00a0trois  ", "un deux trois"},
      {"a lone \"think\" line opens a trace", "think\nI should answer.\nOui.", "Oui."},
  };
  // The label is streamed into the failure message, so a failing row names itself while the loop
  // goes on with the rest.
  for (const auto& c : cases) EXPECT_EQ(clean_benchmark_output(c.in), c.out) << c.label;
}

// The input has 1000 characters, every third one a two-byte é: 334 é and 666 x, which is 1334
// bytes. The cut keeps 700 characters, not 700 bytes. Indices 0 to 699 hold 234 é, so the kept
// text is 934 bytes and no é is split.
TEST(CleanBenchmarkOutput, CutAtSevenHundredCharactersWithoutSplitting) {
  std::string long_text;
  for (int i = 0; i < 1000; ++i) long_text += (i % 3 == 0) ? "é" : "x";
  const std::string cleaned = clean_benchmark_output(long_text);
  EXPECT_EQ(char_count(cleaned), 700u);
  EXPECT_TRUE(is_valid_utf8(cleaned));
  // The result equals the plain prefix, so nothing else in this text is changed by the cleaning.
  EXPECT_EQ(cleaned, take_chars(long_text, 700));

  // With the marker and its colon in front, the 700-character cut applies to the text after the
  // marker and gives the same prefix.
  std::string after_marker = "done thinking:" + long_text;
  EXPECT_EQ(clean_benchmark_output(after_marker), take_chars(long_text, 700));
}

}  // namespace
}  // namespace torvane
