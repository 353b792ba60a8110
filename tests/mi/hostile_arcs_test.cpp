// Degenerate and hostile arcs through every arc operation. Floating-point
// traps are switched on for the duration, so that any invalid operation,
// division by zero or overflow the code relies on being quiet ends the test.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <limits>
#include <vector>

#include "mi/arcs.h"
#include "mi/ellipse_span_cache.h"
#include "tests/mi/arc_reference_fixture.h"
#include "tests/mi/software_drawable_fixture.h"

namespace {

// Traps last for a scope. Flags already raised are cleared before unmasking, so only operations
// inside the scope count, and the destructor masks the traps before clearing again. Underflow and
// inexact stay masked, as ordinary rounding raises inexact.
class FloatingPointTraps {
 public:
  FloatingPointTraps() {
    std::feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  }
  ~FloatingPointTraps() {
    fedisableexcept(FE_ALL_EXCEPT);
    std::feclearexcept(FE_ALL_EXCEPT);
  }
};

// Every position with every size and angle pair: 3 x 12 x 8 = 288 arcs. Angles are in 64ths of a
// degree, so 23040 is a full turn. The y of -x / 2 puts -32768 with 16384 and 32767 with -16383.
std::vector<xArc> HostileArcs() {
  std::vector<xArc> arcs;
  const int16_t xs[] = {-32768, 5, 32767};
  const uint16_t sizes[][2] = {{0, 0},         {0, 65535},     {65535, 0}, {1, 1},     {1, 2},     {2, 1},
                               {65535, 65535}, {65535, 65534}, {65535, 3}, {3, 65535}, {801, 800}, {65534, 1}};
  const int16_t angles[][2] = {{0, 23040},      {-32768, -32768}, {32767, 32767}, {0, 0},
                               {32767, -32768}, {5760, 1},        {11520, 11520}, {5760, 11520}};
  for (int16_t x : xs)
    for (auto& s : sizes)
      for (auto& a : angles) arcs.push_back({x, static_cast<int16_t>(-x / 2), s[0], s[1], a[0], a[1]});
  return arcs;
}

struct Style {
  const char* name;
  int lineWidth, lineStyle, alu;
};

TEST(HostileArcs, EveryOperationCompletes) {
  arctest::EnsureServerClient();
  const std::vector<xArc> arcs = HostileArcs();
  const Style styles[] = {{"thin solid", 0, LineSolid, GXcopy},     {"thin dashed", 0, LineDoubleDash, GXcopy},
                          {"thin xor", 0, LineOnOffDash, GXxor},    {"wide", 7, LineSolid, GXcopy},
                          {"wide xor", 3, LineSolid, GXxor},        {"wide dashed", 5, LineDoubleDash, GXcopy},
                          {"huge width", 65535, LineSolid, GXcopy}, {"huge dashed xor", 65535, LineOnOffDash, GXxor}};
  mitest::SoftPixmap pix(64, 48, 8);
  for (const Style& st : styles) {
    // The values must follow the order of the mask bits from lowest to highest, whatever order the
    // mask is written in.
    mitest::SoftGC gc(pix, GCFunction | GCForeground | GCBackground | GCLineWidth | GCLineStyle | GCCapStyle,
                      {static_cast<uint32_t>(st.alu), 1, 2, static_cast<uint32_t>(st.lineWidth),
                       static_cast<uint32_t>(st.lineStyle), CapRound});
    uint8_t dashes[] = {1, 255};
    // One dash pattern is 1 + 255 = 256 long and 65535 = 255 * 256 + 255, so the offset starts in
    // the last unit of the gap.
    SetGCDashes(gc, 65535, 2, dashes);
    // A request of the hostile arcs at once (a share of them for the huge
    // widths, whose caps are each as big as the drawable space), then a few
    // alone.
    std::vector<xArc> copy;
    for (size_t i = 0; i<arcs.size(); i += st.lineWidth> 1000 ? 3 : 1) copy.push_back(arcs[i]);
    const std::vector<xArc> given = copy;
    mitest::ClearCalls();  // the fixture's log of calls would grow large
    {
      // The inner block ends the traps before the assertion below runs.
      FloatingPointTraps traps;
      if (st.lineWidth == 0)
        miDrawThinArcs(pix, gc, static_cast<int>(copy.size()), copy.data());
      else
        miDrawArcs(pix, gc, static_cast<int>(copy.size()), copy.data());
    }
    // The arcs go in through a non-const pointer, but the caller's array must come back byte for
    // byte the same.
    ASSERT_EQ(0, std::memcmp(copy.data(), given.data(), given.size() * sizeof(xArc))) << st.name;
    // A step of 7 shares no factor with the 8 angle pairs, so the 42 arcs drawn alone still take
    // in each pair.
    for (size_t i = 0; i < arcs.size(); i += 7) {
      mitest::ClearCalls();
      FloatingPointTraps traps;
      xArc one = arcs[i];
      if (st.lineWidth == 0)
        miDrawThinArcs(pix, gc, 1, &one);
      else
        miDrawArcs(pix, gc, 1, &one);
    }
    // Whatever pixel drawing the dashes sets on the way, the GC must end with its own foreground.
    EXPECT_EQ(gc->fgPixel, 1u) << st.name;
  }
  for (int mode : {ArcChord, ArcPieSlice}) {
    mitest::SoftGC gc(pix, GCForeground | GCArcMode, {1, static_cast<uint32_t>(mode)});
    std::vector<xArc> copy = arcs;
    // Declared after the GC and the copy, so it is destroyed first and their cleanup runs with
    // traps off.
    FloatingPointTraps traps;
    miFillArcs(pix, gc, static_cast<int>(copy.size()), copy.data());
  }
}

TEST(HostileArcs, CheckedCubeRoot) {
  FloatingPointTraps traps;
  EXPECT_EQ(guardedCubeRoot(27.0), 3.0);
  // A plain pow with a negative base and a fractional exponent is an invalid operation and would
  // trap here.
  EXPECT_NEAR(guardedCubeRoot(-8.0), -2.0, 1e-12);
  EXPECT_EQ(guardedCubeRoot(0.0), 0.0);
}

// No traps here: even an ordered comparison with a NaN raises the invalid flag. Non-finite input
// must give 0, not spread into later coordinates.
TEST(HostileArcs, CubeRootOfNonFiniteValues) {
  EXPECT_EQ(guardedCubeRoot(std::numeric_limits<double>::quiet_NaN()), 0.0);
  EXPECT_EQ(guardedCubeRoot(std::numeric_limits<double>::infinity()), 0.0);
  EXPECT_EQ(guardedCubeRoot(-std::numeric_limits<double>::infinity()), 0.0);
}

TEST(HostileArcs, ExactQuadrantTrigonometry) {
  // Multiples of 90 must be exact; going through radians gives a cosine of 90 near 6e-17, not 0.
  // The last value is 8388608 whole turns backwards.
  for (double a : {0.0, 90.0, 180.0, 270.0, 360.0, -90.0, -180.0, -270.0, 720.0, -33554432.0 * 90})
    EXPECT_TRUE((cosDegrees(a) == 0 || cosDegrees(a) == 1 || cosDegrees(a) == -1) &&
                (sinDegrees(a) == 0 || sinDegrees(a) == 1 || sinDegrees(a) == -1))
        << a;
  EXPECT_EQ(cosDegrees(-90), 0.0);
  EXPECT_EQ(sinDegrees(-90), -1.0);
  EXPECT_EQ(sinDegrees(450), 1.0);
  EXPECT_EQ(cosDegrees(-180), -1.0);
  EXPECT_NEAR(cosDegrees(60), 0.5, 1e-15);
}

}  // namespace
