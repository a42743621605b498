// The one-second blocks and the double buffer that streams them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "U_Vrane_AudioBuffer.h"

namespace {

// Fills a block with a byte pattern that tells blocks and positions apart.
void Pattern(TAudioBuf &block, std::uint8_t tag, std::int32_t size, std::uint32_t rendered) {
  // The value repeats every seven bytes from tag to tag + 6, so with tag 10 the block holds 10 to
  // 16 and with tag 100 it holds 100 to 106. A copy from the wrong block, or from a start that is
  // off by anything but a multiple of seven, fails a comparison. The whole buffer is written
  // whatever size says, so bytes past Size are not zero either.
  for (std::size_t i = 0; i < block.Buffer.size(); ++i) block.Buffer[i] = std::uint8_t(tag + i % 7);
  block.Size = size;
  block.Rendered = rendered;
}

// Being a constant expression, FULL can fill both the signed and the unsigned members of the
// brace-initialised cases without a narrowing error.
constexpr std::int32_t FULL = VRANE_AUDIO_BLOCK_BYTES;

}  // namespace

TEST(AudioBuf, StatesOfOneBlock) {
  auto block = std::make_unique<TAudioBuf>();
  EXPECT_EQ(block->Size, 0);
  EXPECT_EQ(block->Rendered, 0u);
  EXPECT_FALSE(block->isFilled());
  EXPECT_TRUE(block->isRendered()) << "an empty block counts as rendered";

  Pattern(*block, 9, FULL - 1, 5);
  EXPECT_FALSE(block->isFilled()) << "one byte short of a second";
  // Before this call byte 100 is 9 + 100 % 7 = 11, so the zero expected below can only come from
  // fill, which also raises Size by the missing byte.
  block->fill();
  EXPECT_TRUE(block->isFilled());
  EXPECT_EQ(block->Rendered, 5u) << "fill leaves Rendered alone";
  EXPECT_EQ(block->Buffer[100], 0) << "fill is silence";
  EXPECT_FALSE(block->isRendered());
  // A block is rendered once Rendered has caught up with Size. That is also why the new block
  // above, with 0 of 0 bytes, counts as rendered.
  block->Rendered = FULL;
  EXPECT_TRUE(block->isRendered());

  block->reset();
  EXPECT_EQ(block->Size, 0);
  EXPECT_EQ(block->Rendered, 0u);
}

TEST(AudioBuffer, MoveTakesFromTheBlockBeingPlayed) {
  struct Case {
    const char *name;
    std::int32_t front_size;
    std::uint32_t front_rendered;
    std::int32_t back_size;
    std::uint32_t back_rendered;
    std::uint32_t asked;
    std::uint32_t copied;    // what `size` says afterwards
    char from;               // 'F', 'B' or '-' for nothing copied
    std::uint32_t from_at;   // where in that block the copy began
  };
  // One call takes from one block: a front with 100 bytes left gives 100 of the 400 asked and does
  // not go on into the back. The back is used only when a filled front is played out. An unfilled
  // front blocks the copy even if the back is full, and size then stays at 400, so it does not
  // tell the caller that nothing came.
  const Case cases[] = {
      {"both filled", FULL, 0, FULL, 0, 400, 400, 'F', 0},
      {"front partly played", FULL, 1000, FULL, 0, 400, 400, 'F', 1000},
      {"more than the front has left", FULL, FULL - 100, FULL, 0, 400, 100, 'F', FULL - 100},
      {"front played out", FULL, FULL, FULL, 0, 400, 400, 'B', 0},
      {"more than the back has left", FULL, FULL, FULL, FULL - 200, 400, 200, 'B', FULL - 200},
      {"front unfilled", 1000, 0, FULL, 0, 400, 400, '-', 0},
      {"front empty, back unfilled", 0, 0, 8000, 0, 400, 400, '-', 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto buf = std::make_unique<TVrane_AudioBuffer>();
    Pattern(buf->FrontBuffer(), 10, c.front_size, c.front_rendered);
    Pattern(buf->BackBuffer(), 100, c.back_size, c.back_rendered);
    // 0xEE is 238, outside both patterns, so a byte that move did not write stays recognisable.
    std::vector<std::uint8_t> out(c.asked, 0xEE);
    // size goes in as the bytes wanted and comes back as the bytes copied, hence a variable of its
    // own beside c.asked.
    std::uint32_t size = c.asked;
    buf->move(out.data(), size);
    EXPECT_EQ(size, c.copied);
    if (c.from == '-') {
      EXPECT_EQ(out, std::vector<std::uint8_t>(c.asked, 0xEE)) << "nothing copied";
      EXPECT_EQ(buf->FrontBuffer().Rendered, c.front_rendered);
      EXPECT_EQ(buf->BackBuffer().Rendered, c.back_rendered);
      continue;
    }
    // Picking the block after the call works because move only advances Rendered; swapping the
    // blocks is left to invalidate.
    TAudioBuf &src = c.from == 'F' ? buf->FrontBuffer() : buf->BackBuffer();
    EXPECT_EQ(0, std::memcmp(out.data(), src.Buffer.data() + c.from_at, c.copied));
    // With 1000 bytes already played and 400 copied, Rendered must stand at 1400.
    EXPECT_EQ(src.Rendered, c.from_at + c.copied);
    // The tail past a short copy must be untouched. ASSERT stops at the first bad byte instead of
    // reporting hundreds.
    for (std::uint32_t i = c.copied; i < c.asked; ++i) ASSERT_EQ(out[i], 0xEE) << "byte " << i;
  }
}

TEST(AudioBuffer, TwoRegionMoveFillsEachRegionInTurn) {
  auto buf = std::make_unique<TVrane_AudioBuffer>();
  Pattern(buf->FrontBuffer(), 1, FULL, 0);
  Pattern(buf->BackBuffer(), 50, FULL, 0);
  std::vector<std::uint8_t> a(12), b(8);
  std::uint32_t sa = 12, sb = 8;
  // The second region continues where the first ended: a gets bytes 0 to 11 and b bytes 12 to 19.
  // b therefore starts with 1 + 12 % 7 = 6, which a restart from byte 0 would not give.
  buf->move(a.data(), sa, b.data(), sb);
  EXPECT_EQ(sa, 12u);
  EXPECT_EQ(sb, 8u);
  EXPECT_EQ(0, std::memcmp(a.data(), buf->FrontBuffer().Buffer.data(), 12));
  EXPECT_EQ(0, std::memcmp(b.data(), buf->FrontBuffer().Buffer.data() + 12, 8));
  EXPECT_EQ(buf->FrontBuffer().Rendered, 20u);

  std::uint32_t none = 0, four = 4;
  buf->move(a.data(), none, b.data(), four);
  EXPECT_EQ(none, 0u);
  EXPECT_EQ(buf->FrontBuffer().Rendered, 24u) << "an empty first region is skipped";
}

TEST(AudioBuffer, InvalidateSwapsPlayedOutBlocks) {
  struct Case {
    const char *name;
    std::int32_t front_size;
    std::uint32_t front_rendered;
    std::int32_t back_size;
    std::uint32_t back_rendered;
    std::uint32_t s;
    bool swapped;
    std::int32_t new_front_size;
    std::uint32_t new_front_rendered;
    std::int32_t new_back_size;
  };
  // The s bytes are added to Rendered first, as in 100 + 50 = 150, and then a played-out front is
  // emptied and changes places with the back. If the back is played out too, both end up empty. An
  // unfilled front with samples left ignores s, so its Rendered stays 0.
  const Case cases[] = {
      {"advance inside the front", FULL, 100, FULL, 0, 50, false, FULL, 150, FULL},
      {"front played out", FULL, FULL - 10, FULL, 0, 10, true, FULL, 0, 0},
      {"played out by move, invalidate(0)", FULL, FULL, FULL, 0, 0, true, FULL, 0, 0},
      {"both played out", FULL, FULL - 4, FULL, FULL, 4, true, 0, 0, 0},
      {"front unfilled and empty", 0, 0, FULL, 0, 0, true, FULL, 0, 0},
      {"front unfilled, samples left", 400, 0, FULL, 0, 100, false, 400, 0, FULL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto buf = std::make_unique<TVrane_AudioBuffer>();
    Pattern(buf->FrontBuffer(), 1, c.front_size, c.front_rendered);
    Pattern(buf->BackBuffer(), 2, c.back_size, c.back_rendered);
    // A swap changes which block FrontBuffer returns, so the address tells it apart from a mere
    // change of contents.
    TAudioBuf *front = &buf->FrontBuffer();
    buf->invalidate(c.s);
    EXPECT_EQ(&buf->FrontBuffer() != front, c.swapped);
    EXPECT_EQ(buf->FrontBuffer().Size, c.new_front_size);
    EXPECT_EQ(buf->FrontBuffer().Rendered, c.new_front_rendered);
    EXPECT_EQ(buf->BackBuffer().Size, c.new_back_size);
  }
}

TEST(AudioBuffer, OneSecondPassConsumesExactlyOneSilentBlock) {
  auto buf = std::make_unique<TVrane_AudioBuffer>();
  buf->fill();
  EXPECT_TRUE(buf->filled());
  TAudioBuf *front = &buf->FrontBuffer();
  std::vector<std::uint8_t> out(FULL, 0xEE);
  std::uint32_t size = FULL;
  buf->move(out.data(), size);
  EXPECT_EQ(size, std::uint32_t(FULL));
  EXPECT_EQ(out, std::vector<std::uint8_t>(FULL, 0));
  // The move has already advanced Rendered by the full second, so 0 is passed; passing the length
  // again would count it twice.
  buf->invalidate(0);
  EXPECT_NE(&buf->FrontBuffer(), front);
  EXPECT_TRUE(buf->FrontBuffer().isFilled());
  EXPECT_EQ(buf->BackBuffer().Size, 0) << "the played block is emptied for the scene to refill";
  // One full block is not enough: filled asks for both.
  EXPECT_FALSE(buf->filled());
}

TEST(AudioBuffer, MoveIntoAnotherBufferFillsItsUnfilledBlocks) {
  auto src = std::make_unique<TVrane_AudioBuffer>();
  auto dst = std::make_unique<TVrane_AudioBuffer>();
  Pattern(src->FrontBuffer(), 3, FULL, FULL - 1000);
  Pattern(src->BackBuffer(), 4, FULL, 0);
  Pattern(dst->BackBuffer(), 5, FULL, 0);  // filled: left alone
  // The unplayed last 1000 bytes of the source front land at the start of the empty front of dst,
  // with Rendered at 0. The full source back adds nothing to them, so this form also stops at the
  // end of a block.
  src->move(*dst);
  EXPECT_EQ(dst->FrontBuffer().Size, 1000);
  EXPECT_EQ(dst->FrontBuffer().Rendered, 0u);
  EXPECT_EQ(0, std::memcmp(dst->FrontBuffer().Buffer.data(),
                           src->FrontBuffer().Buffer.data() + FULL - 1000, 1000));
  EXPECT_EQ(dst->BackBuffer().Buffer[0], 5);

  auto empty = std::make_unique<TVrane_AudioBuffer>();
  auto dst2 = std::make_unique<TVrane_AudioBuffer>();
  // Both blocks of dst2 are unfilled and would accept data, so the zero sizes below come from the
  // source alone.
  empty->move(*dst2);
  EXPECT_EQ(dst2->FrontBuffer().Size, 0) << "an unfilled source hands over nothing";
  EXPECT_EQ(dst2->BackBuffer().Size, 0);
}
