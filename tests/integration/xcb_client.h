// A libxcb client for the window tests, and the reading of the events it
// receives as short strings ("Expose A 50,50 50x50") that tables of cases
// can name windows in.
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace xt_test {

// Drives one libxcb connection for a test and turns the events it receives into strings that can
// be compared. Window and Select only send requests; Sync waits for a reply, and Events calls it
// before draining the queue into 32-byte copies. Those copies go to EventNames::Describe, which
// prints window names registered earlier through Name and passes Expose rectangles to BandedForm.
// Check ok() first, since the other calls use the connection and most also need the screen.
struct XcbClient {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  explicit XcbClient(const xt_harness::Server& srv) {
    // xcb_connect returns a connection object even on failure, so the early return leaves screen
    // null for ok() to see, and the destructor still has an object to release.
    c = xcb_connect(srv.displayName().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return;
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  }
  ~XcbClient() {
    if (c) xcb_disconnect(c);
  }
  // The destructor disconnects c, so a copy would disconnect the same connection twice.
  XcbClient(const XcbClient&) = delete;
  XcbClient& operator=(const XcbClient&) = delete;
  bool ok() const { return c && !xcb_connection_has_error(c) && screen; }
  xcb_window_t root() const { return screen->root; }

  // The window starts unmapped. The request is unchecked, so a failure shows up later among the
  // events, as type 0, and not here. The values must stay in ascending order of their mask bits:
  // back pixel, then event mask.
  xcb_window_t Window(xcb_window_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t events = 0,
                      uint16_t border = 0) {
    xcb_window_t id = xcb_generate_id(c);
    uint32_t values[] = {screen->white_pixel, events};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, parent, x, y, w, h, border, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    return id;
  }
  // Replaces this client's whole event mask on w; bits left out of mask are deselected.
  void Select(xcb_window_t w, uint32_t mask) { xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask); }
  // A round trip: everything sent before it has been handled.
  void Sync() { free(xcb_get_geometry_reply(c, xcb_get_geometry(c, root()), nullptr)); }
  // The server sends events caused by earlier requests ahead of Sync's reply, so polling
  // afterwards finds them without blocking.
  std::vector<std::vector<uint8_t>> Events() {
    Sync();
    std::vector<std::vector<uint8_t>> out;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      out.emplace_back(reinterpret_cast<uint8_t*>(e), reinterpret_cast<uint8_t*>(e) + 32);
      free(e);
    }
    return out;
  }
  // Takes a cookie from a _checked request and waits until its outcome is known; 0 means success.
  int ErrorOf(xcb_void_cookie_t ck) {
    xcb_generic_error_t* e = xcb_request_check(c, ck);
    int code = e ? e->error_code : 0;
    free(e);
    return code;
  }
  xcb_atom_t Atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    free(r);
    return a;
  }
  // Children bottom first.
  std::vector<xcb_window_t> Children(xcb_window_t w) {
    // The result is empty both for a childless window and for a failed query, so it does not prove
    // that w exists.
    std::vector<xcb_window_t> out;
    auto* t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (!t) return out;
    out.assign(xcb_query_tree_children(t), xcb_query_tree_children(t) + xcb_query_tree_children_length(t));
    free(t);
    return out;
  }
  // Gives -1 when there is no reply, as for a destroyed window; the real map states start at 0.
  int MapState(xcb_window_t w) {
    auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    int s = a ? a->map_state : -1;
    free(a);
    return s;
  }
};

// A region given as rectangles, in the canonical banded form: bands from the
// top, each band's spans from the left, equal adjacent bands merged. Two
// rectangle lists cover the same area exactly when their forms are equal.
struct Rect {
  int x, y, w, h;
};
// Cuts the plane at every top and bottom edge and merges the spans within each strip. For 0,0
// 10x10 and 5,5 10x10 the cuts are 0, 5, 10, 15 and the result is "0,0 10x5+0,5 15x5+5,10 10x5",
// with area 175. Empty rectangles are ignored; with no others the string is empty and the area 0.
inline std::string BandedForm(const std::vector<Rect>& rects, long* area = nullptr) {
  if (area) *area = 0;
  std::vector<int> ys;
  for (const Rect& r : rects)
    if (r.w > 0 && r.h > 0) ys.insert(ys.end(), {r.y, r.y + r.h});
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  struct Band {
    int y1, y2;
    std::vector<std::pair<int, int>> spans;
  };
  std::vector<Band> bands;
  // No rectangle starts or ends inside a strip, so each one either spans its full height or misses
  // it. Writing i + 1 keeps the test from wrapping when ys is empty.
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    std::vector<std::pair<int, int>> iv;
    for (const Rect& r : rects)
      if (r.w > 0 && r.h > 0 && r.y <= ys[i] && r.y + r.h >= ys[i + 1]) iv.push_back({r.x, r.x + r.w});
    std::sort(iv.begin(), iv.end());
    std::vector<std::pair<int, int>> merged;
    // With spans sorted by left edge, comparing with the last merged one is enough. Touching spans
    // join too: 0 to 5 and 5 to 9 become 0 to 9.
    for (auto& s : iv)
      if (!merged.empty() && s.first <= merged.back().second)
        merged.back().second = std::max(merged.back().second, s.second);
      else
        merged.push_back(s);
    if (merged.empty()) continue;
    // Strips join only if they touch and have equal spans, so 0,0 10x5 above 0,5 10x5 gives "0,0
    // 10x10", while a gap keeps bands apart.
    if (!bands.empty() && bands.back().y2 == ys[i] && bands.back().spans == merged)
      bands.back().y2 = ys[i + 1];
    else
      bands.push_back({ys[i], ys[i + 1], merged});
  }
  std::string out;
  for (auto& b : bands)
    for (auto& s : b.spans) {
      if (area) *area += long{s.second - s.first} * (b.y2 - b.y1);
      if (!out.empty()) out += "+";
      out += std::to_string(s.first) + "," + std::to_string(b.y1) + " " + std::to_string(s.second - s.first) +
             "x" + std::to_string(b.y2 - b.y1);
    }
  return out;
}

// Describes events with window names. A run of Expose events for one window
// becomes one "Expose NAME <banded form>", checked on the way: the counts
// run down to 0 and the rectangles do not overlap.
class EventNames {
 public:
  void Name(xcb_window_t w, const std::string& n) { names_[w] = n; }
  // An unregistered window prints as "?" and its number, so it stands out in a failed comparison.
  std::string Of(uint32_t w) const {
    if (w == 0) return "None";
    auto it = names_.find(w);
    return it != names_.end() ? it->second : "?" + std::to_string(w);
  }
  std::vector<std::string> Describe(const std::vector<std::vector<uint8_t>>& evs) const {
    std::vector<std::string> out;
    for (size_t i = 0; i < evs.size(); ++i) {
      const uint8_t* e = evs[i].data();
      // These read fields at byte offsets in the client's own byte order; i16 keeps the sign of
      // coordinates, u16 suits sizes and masks.
      auto u32 = [&](int o) { uint32_t v; std::memcpy(&v, e + o, 4); return v; };
      auto i16 = [&](int o) { int16_t v; std::memcpy(&v, e + o, 2); return int{v}; };
      auto u16 = [&](int o) { uint16_t v; std::memcpy(&v, e + o, 2); return int{v}; };
      auto geo = [&](int o) {
        return std::to_string(i16(o)) + "," + std::to_string(i16(o + 2)) + " " + std::to_string(u16(o + 4)) + "x" +
               std::to_string(u16(o + 6)) + " bw" + std::to_string(u16(o + 8));
      };
      std::string s;
      // The top bit marks events sent with SendEvent; masking it makes them read like the server's
      // own.
      switch (e[0] & 0x7F) {
        case XCB_EXPOSE: {
          // The run ends at the event whose count is 0.
          uint32_t w = u32(4);
          std::vector<Rect> rects;
          std::vector<int> counts;
          long area = 0;
          size_t j = i;
          // The first pass always accepts event i, since w came from it, so j ends at least one
          // past i.
          for (; j < evs.size() && (evs[j][0] & 0x7F) == XCB_EXPOSE; ++j) {
            uint32_t xw;
            uint16_t v[5];
            std::memcpy(&xw, evs[j].data() + 4, 4);
            if (xw != w) break;
            std::memcpy(v, evs[j].data() + 8, 10);
            rects.push_back({v[0], v[1], v[2], v[3]});
            counts.push_back(v[4]);
            area += long{v[2]} * v[3];
            if (v[4] == 0) {
              ++j;
              break;
            }
          }
          // Leaves i on the run's last event, because the outer loop adds one.
          i = j - 1;
          bool countsOk = true;
          // Three events must count 2, 1, 0; a run cut short by another event fails this.
          for (size_t k = 0; k < counts.size(); ++k)
            if (counts[k] != static_cast<int>(counts.size() - 1 - k)) countsOk = false;
          // Overlap makes the union smaller than the plain sum: the two squares in BandedForm's
          // example give 175 against 200.
          long unionArea = 0;
          std::string form = BandedForm(rects, &unionArea);
          s = "Expose " + Of(w) + " " + form;
          if (!countsOk) s += " BAD-COUNTS";
          if (unionArea != area) s += " OVERLAPPING";
          break;
        }
        case XCB_VISIBILITY_NOTIFY: {
          static const char* kStates[] = {"Unobscured", "PartiallyObscured", "FullyObscured"};
          s = "Visibility " + Of(u32(4)) + " " + (e[8] < 3 ? kStates[e[8]] : "?");
          break;
        }
        case XCB_CONFIGURE_NOTIFY:
          // The window after "on" is the one the event was reported to: the window itself or its
          // parent, depending on which selection matched.
          s = "Configure " + Of(u32(8)) + " above=" + Of(u32(12)) + " " + geo(16) + " on " + Of(u32(4));
          break;
        case XCB_CIRCULATE_NOTIFY:
          s = "Circulate " + Of(u32(8)) + (e[16] ? " bottom" : " top") + " on " + Of(u32(4));
          break;
        case XCB_MAP_NOTIFY: s = "Map " + Of(u32(8)) + " on " + Of(u32(4)); break;
        case XCB_UNMAP_NOTIFY:
          s = "Unmap " + Of(u32(8)) + " on " + Of(u32(4)) + (e[12] ? " fromConfigure" : "");
          break;
        case XCB_MAP_REQUEST: s = "MapRequest " + Of(u32(8)) + " on " + Of(u32(4)); break;
        case XCB_CONFIGURE_REQUEST:
          // The stack mode sits in the event's second byte, and the value mask follows the five
          // geometry fields, at 26.
          s = "ConfigureRequest " + Of(u32(8)) + " stack=" + std::to_string(e[1]) + " sibling=" + Of(u32(12)) + " " +
              geo(16) + " mask=" + std::to_string(u16(26)) + " on " + Of(u32(4));
          break;
        case XCB_CIRCULATE_REQUEST:
          s = "CirculateRequest " + Of(u32(8)) + (e[16] ? " bottom" : " top") + " on " + Of(u32(4));
          break;
        case XCB_REPARENT_NOTIFY:
          s = "Reparent " + Of(u32(8)) + " to " + Of(u32(12)) + " " + std::to_string(i16(16)) + "," +
              std::to_string(i16(18)) + " on " + Of(u32(4));
          break;
        case XCB_GRAVITY_NOTIFY:
          s = "Gravity " + Of(u32(8)) + " " + std::to_string(i16(12)) + "," + std::to_string(i16(14)) + " on " +
              Of(u32(4));
          break;
        case XCB_DESTROY_NOTIFY: s = "Destroy " + Of(u32(8)) + " on " + Of(u32(4)); break;
        case XCB_CREATE_NOTIFY: s = "Create " + Of(u32(8)) + " on " + Of(u32(4)); break;
        case XCB_PROPERTY_NOTIFY:
          // The atom prints as a number, so expected strings must be built from the value Atom
          // returns.
          s = "Property " + std::to_string(u32(8)) + (e[16] ? " deleted" : " new") + " on " + Of(u32(4));
          break;
        // Errors of unchecked requests arrive in the event queue with type 0 and their code in the
        // second byte.
        case 0: s = "Error " + std::to_string(e[1]); break;
        default: s = "Event " + std::to_string(e[0] & 0x7F); break;
      }
      out.push_back(s);
    }
    return out;
  }

 private:
  std::map<uint32_t, std::string> names_;
};

}  // namespace xt_test
