/*
 * Checks that the one-shot digest and the incremental digest agree on three fixed inputs. The
 * incremental one is fed in uneven pieces, and raw Bytes output is checked through Hex. The random
 * helpers are tested for exact lengths, a hex-only alphabet, and distinct values across 50 draws.
 */
#include "plataforma/hash.h"

#include <gtest/gtest.h>

#include <set>

namespace zelva {
namespace {

TEST(Hash, Sha256VetoresConhecidos) {
  const std::pair<std::string, const char*> casos[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [dados, hex] : casos) {
    EXPECT_EQ(Sha256Hex(dados), hex);
    // The same digest fed in uneven pieces.
    Sha256 h;
    // With 7777-byte pieces, the million-byte input is fed as 128 full pieces plus a final 4544
    // bytes. The empty input skips the loop and hashes nothing.
    for (size_t i = 0; i < dados.size(); i += 7777) h.Escrever(std::string_view(dados).substr(i, 7777));
    EXPECT_EQ(h.Hex(), hex);
  }
  Sha256 b;
  EXPECT_EQ(Hex(b.Escrever("abc").Bytes()), casos[1].second);
  EXPECT_EQ(Hex(std::string("\x00\xff\x10", 3)), "00ff10");
}

TEST(Hash, Aleatorios) {
  EXPECT_EQ(BytesAleatorios(0).size(), 0u);
  EXPECT_EQ(BytesAleatorios(33).size(), 33u);
  std::set<std::string> vistos;
  for (int i = 0; i < 50; i++) {
    std::string h = HexAleatorio(16);
    ASSERT_EQ(h.size(), 32u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
    vistos.insert(h);
  }
  // Fifty 16-byte draws must all differ; a repeat would point to a generator that is not drawing
  // fresh bytes.
  EXPECT_EQ(vistos.size(), 50u);
}

}  // namespace
}  // namespace zelva
