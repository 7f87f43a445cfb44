/*
 * Computes a rectangle for each node of a description in two steps: sizes are asked from the
 * leaves up, then rectangles are handed from the root down. Widths come first because they need no
 * height, while the height of a wrapped label depends on the width it gets. Both questions answer
 * with a Span, and distribute turns the spans of a box's items into pixels. One Engine serves one
 * request and caches width spans and text sizes for its lifetime, so the description must not
 * change meanwhile.
 */
#include "guiviews/framework/box_layout.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <tuple>

namespace vk {
namespace {

// Stands for no limit. It is an ordinary number, so clamping and comparing need no special case.
constexpr int kUnbounded = 1 << 24;

// One item's sizes along an axis.
struct Span {
  int min = 0, pref = 0, max = kUnbounded;
  bool expanding = false;
};

// Negative explicit limits mean unset. An explicit minimum can only raise the content's own, and
// the maximum is lifted to the minimum before the clamp, since std::clamp needs ordered bounds. A
// 72-pixel button with a maximum of 20 thus ends with min, pref and max all 72.
Span clampSpan(Span s, int explicitMin, int explicitMax) {
  if (explicitMin >= 0) s.min = std::max(s.min, explicitMin);
  if (explicitMax >= 0) s.max = explicitMax;
  s.max = std::max(s.max, s.min);
  s.pref = std::clamp(s.pref, s.min, s.max);
  return s;
}

bool isSpacer(const UINode& n) { return n.kind == UIKind::spacer || n.kind == UIKind::vspacer; }
// A horizontal splitter gives false here just as a row does, so for a box false means that its
// items run along the width.
bool isVerticalBox(const UINode& n) {
  switch (n.kind) {
    case UIKind::window:
    case UIKind::dialog:
    case UIKind::column:
    case UIKind::page:
    case UIKind::group:
      return true;
    case UIKind::splitter:
      return n.vertical;
    default:
      return false;
  }
}
bool isBox(const UINode& n) { return isVerticalBox(n) || n.kind == UIKind::row || n.kind == UIKind::splitter; }

// Space handed out among items: every item starts at its preferred size; see the header for
// the order in which room beyond that is given and how a shortage shrinks them.
std::vector<int> distribute(const std::vector<Span>& items, const std::vector<int>& stretch, int space) {
  const std::size_t n = items.size();
  std::vector<int> size(n);
  std::int64_t sumMin = 0, sumPref = 0;
  for (const Span& s : items) sumMin += s.min, sumPref += s.pref;
  // Also catches zero or negative space: the items keep their minimums and together may be larger
  // than the space.
  if (space <= sumMin) {
    for (std::size_t i = 0; i < n; ++i) size[i] = items[i].min;
    return size;
  }
  if (space < sumPref) {
    // Each shrinks by its share of the shortage, in proportion to how far it can shrink.
    const std::int64_t room = sumPref - sumMin, give = space - sumMin;
    // Rounding is done on the running total, not on each item, so no pixel is lost. Three items of
    // min 0 and pref 10 in 20 pixels reach totals of 6, 13 and 20, which gives sizes 6, 7 and 7.
    std::int64_t handed = 0, acc = 0;
    for (std::size_t i = 0; i < n; ++i) {
      acc += items[i].pref - items[i].min;
      const std::int64_t upTo = room == 0 ? 0 : acc * give / room;
      size[i] = items[i].min + static_cast<int>(upTo - handed);
      handed = upTo;
    }
    return size;
  }
  for (std::size_t i = 0; i < n; ++i) size[i] = items[i].pref;
  int left = static_cast<int>(space - sumPref);
  std::vector<bool> done(n, false);
  // Tiers: stretched items by their factors, then expanding ones, then any that may grow.
  for (int tier = 0; tier < 3 && left > 0; ++tier) {
    std::vector<std::size_t> members;
    std::vector<std::int64_t> weight(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      // An item settled in an earlier tier, or already at its maximum, takes no part in later
      // ones.
      if (done[i] || size[i] >= items[i].max) continue;
      const bool in = tier == 0 ? stretch[i] > 0 : tier == 1 ? items[i].expanding : true;
      if (!in) continue;
      members.push_back(i);
      weight[i] = tier == 0 ? stretch[i] : 1;
    }
    if (members.empty()) continue;
    // The members share their sizes and the room in proportion to their weights; one whose
    // share falls below its current size keeps that, one whose share passes its maximum
    // stops there, and the rest share again.
    std::int64_t pool = left;
    for (std::size_t i : members) pool += size[i];
    std::vector<std::size_t> open = members;
    // Each removal changes both the pool and the weights, so the shares are worked out again from
    // the first open item. With preferred sizes 100 and 20, equal weights and 160 pixels, the
    // share is 80; the first item keeps its 100, the pool falls to 60, and the second item gets
    // all of it.
    for (bool changed = true; changed && !open.empty();) {
      changed = false;
      std::int64_t w = 0;
      for (std::size_t i : open) w += weight[i];
      for (auto it = open.begin(); it != open.end();) {
        // The sum of weights is never zero here: the first tier admits only positive factors and
        // the other tiers weigh each member as 1.
        const std::int64_t share = pool * weight[*it] / w;
        if (share < size[*it] || share > items[*it].max) {
          if (share > items[*it].max) size[*it] = items[*it].max;
          pool -= size[*it];
          done[*it] = true;
          it = open.erase(it);
          changed = true;
          break;
        }
        ++it;
      }
    }
    std::int64_t w = 0;
    for (std::size_t i : open) w += weight[i];
    // The same running-total rounding as in the shrinking case, now by weight.
    std::int64_t handed = 0, acc = 0;
    for (std::size_t i : open) {
      acc += weight[i];
      const std::int64_t upTo = pool * acc / w;
      // Rounding may hand one pixel past the maximum; the next tier takes it instead.
      size[i] = std::min(items[i].max, static_cast<int>(upTo - handed));
      handed = upTo;
    }
    // Counted again from the real sizes, so whatever the maximums turned away passes to the next
    // tier.
    std::int64_t used = 0;
    for (std::size_t i = 0; i < n; ++i) used += size[i];
    left = static_cast<int>(space - used);
  }
  return size;
}

struct Insets {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return left + right; }
  int height() const { return top + bottom; }
};

class Engine {
 public:
  explicit Engine(const BoxLayoutRequest& r) : r_(r), m_(r.metrics) {}

  // Negative values mean unset and must stay negative, so they pass through unscaled. Adding 48
  // before dividing by 96 rounds to the nearest pixel: 23 units at 144 DPI are 34.5 and become 35.
  // The product is formed in 64 bits so that it cannot overflow an int.
  int px(int v) const { return v < 0 ? v : static_cast<int>((static_cast<std::int64_t>(v) * r_.dpi + 48) / 96); }

  bool shown(const UINode& n) const {
    if (!n.name.empty()) {
      // An override wins in both directions: it can show a node the description hides and hide one
      // it shows. Nodes without a name cannot be overridden.
      if (auto it = r_.shown.find(n.name); it != r_.shown.end()) return it->second;
    }
    return n.visible || &n == r_.root;
  }

  UISize text(const std::string& t, const UIFont& f, int wrap) {
    // The DPI is not in the key because it is fixed for the engine's lifetime. The wrap width is,
    // since the same label may be measured on one line and at several widths.
    const auto key = std::make_tuple(t, f.family, f.pointSize, f.bold, wrap);
    if (auto it = measured_.find(key); it != measured_.end()) return it->second;
    const UISize s = r_.measurer->measure(t, f, wrap, r_.dpi);
    measured_.emplace(key, s);
    return s;
  }

  // The widest word of a wrapped text.
  int widestWord(const UINode& n) {
    int widest = 0;
    std::string word;
    auto flush = [&] {
      if (!word.empty()) widest = std::max(widest, text(word, fontOf(n), 0).width);
      word.clear();
    };
    // Going byte by byte is fine for UTF-8 text, because these separators never occur inside a
    // multi-byte character.
    for (char c : n.text) {
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        flush();
      } else {
        word += c;
      }
    }
    // The last word has no separator after it, so it is counted here.
    flush();
    return widest;
  }

  // The children a box lays out: the shown ones, and a row's trailing spacer.
  std::vector<const UINode*> items(const UINode& n) {
    std::vector<const UINode*> out;
    for (const UINode& c : n.children) {
      if (shown(c)) out.push_back(&c);
    }
    // All rows share this one spacer node. It counts as an item, so it also brings a gap: a single
    // 30-pixel button in a row with spacing 6 needs at least 36 pixels.
    if (n.kind == UIKind::row && n.trailingSpacer) out.push_back(&trailing_);
    return out;
  }

  int spacingOf(const UINode& n) const {
    if (n.kind == UIKind::splitter) return px(n.handleWidth >= 0 ? n.handleWidth : m_.splitterHandle);
    return px(n.spacing >= 0 ? n.spacing : m_.spacing);
  }

  // Frame and margins around a box's items, or around a tab widget's pages.
  Insets insets(const UINode& n) {
    Insets in;
    if (n.margins) in = {px(n.margins->left), px(n.margins->top), px(n.margins->right), px(n.margins->bottom)};
    if (n.kind == UIKind::group) {
      const int f = px(m_.groupFrame);
      in.left += f, in.right += f, in.bottom += f;
      // The title's line comes on top of the frame and the margin: with a frame of 2, a line of 15
      // and a top margin of 6 the content starts at 23.
      in.top += f + (n.text.empty() ? 0 : text(n.text, UIFont{}, 0).height);
    }
    if (n.kind == UIKind::tabs) {
      const int f = px(m_.tabFrame);
      in = {f, f + tabStripHeight(n), f, f};
    }
    return in;
  }

  int tabStripHeight(const UINode& tabs) {
    int h = 0;
    for (const UINode& p : tabs.children) h = std::max(h, text(p.text, UIFont{}, 0).height);
    return h + 2 * px(m_.tabPaddingY);
  }

  // Sizes across the width, which do not depend on the height.
  Span widthSpan(const UINode& n) {
    // Cached by node address. Both the height pass and the placing ask for the same widths again,
    // often several times per node.
    if (auto it = widths_.find(&n); it != widths_.end()) return it->second;
    Span s = intrinsicWidth(n);
    if (&n != r_.root) s = clampSpan(s, px(n.minWidth), px(n.maxWidth));
    // Applied after the limits, so a preferred width outside them is pulled back to the nearest
    // one.
    if (&n != r_.root && n.preferredWidth >= 0) s.pref = std::clamp(px(n.preferredWidth), s.min, s.max);
    if (n.kind == UIKind::lineEdit && !n.fitText.empty()) {
      // The sample shows whole even where the description's widths are narrower than it.
      const int need = text(n.fitText, fontOf(n), 0).width + 2 * px(m_.lineEditPaddingX);
      s.min = std::max(s.min, need), s.pref = std::max(s.pref, need), s.max = std::max(s.max, need);
    }
    widths_.emplace(&n, s);
    return s;
  }

  // Text boxes and lists, lamps and spacers: sizes that no text decides.
  std::optional<Span> untextedSpan(const UINode& n, bool across) const {
    switch (n.kind) {
      case UIKind::reportBox:
      case UIKind::textEditor:
      case UIKind::listBox:
        return Span{px(across ? m_.boxMinWidth : m_.boxMinHeight), px(across ? m_.boxWidth : m_.boxHeight), kUnbounded,
                    true};
      case UIKind::lamp:
        return Span{px(m_.lampSize), px(m_.lampSize), px(m_.lampSize), false};
      case UIKind::spacer:
      case UIKind::vspacer:
        // Not marked as expanding, because a spacer expands only along the axis of the box holding
        // it; the callers know that axis and add the mark.
        return Span{0, 0, kUnbounded, false};
      default:
        return std::nullopt;
    }
  }

  Span intrinsicWidth(const UINode& n) {
    if (auto s = untextedSpan(n, true)) return *s;
    const UIFont font = fontOf(n);
    switch (n.kind) {
      case UIKind::label: {
        const int full = text(n.text, font, 0).width;
        // The preferred width is that of the unwrapped text, so a label wraps only when it gets
        // less than that.
        return {n.elide ? 0 : widestWord(n), full, kUnbounded, false};
      }
      case UIKind::button: {
        const int w = text(n.text, font, 0).width + 2 * px(m_.buttonPaddingX);
        return {w, w, kUnbounded, false};
      }
      case UIKind::checkBox: {
        const int w = px(m_.checkIndicator) + px(m_.checkGap) + text(n.text, font, 0).width;
        return {w, w, kUnbounded, false};
      }
      case UIKind::lineEdit:
        return {px(m_.lineEditMinWidth), px(m_.lineEditWidth), kUnbounded, true};
      case UIKind::tabs: {
        Span s{0, 0, kUnbounded, true};
        int strip = 0;
        for (const UINode& p : n.children) {
          const Span ps = widthSpan(p);
          s.min = std::max(s.min, ps.min);
          s.pref = std::max(s.pref, ps.pref);
          strip += text(p.text, UIFont{}, 0).width + 2 * px(m_.tabPaddingX);
        }
        const int frame = 2 * px(m_.tabFrame);
        // The strip is compared without the frame. Two six-letter captions of 42 pixels with 6 on
        // each side make 108, which outweighs a page minimum of 60 plus 8 of frame.
        s.min = std::max(s.min + frame, strip);
        s.pref = std::max(s.pref + frame, s.min);
        return s;
      }
      default:
        break;
    }
    // Boxes.
    const Insets in = insets(n);
    const std::vector<const UINode*> list = items(n);
    const bool alongWidth = !isVerticalBox(n);
    Span s{0, 0, kUnbounded, n.kind == UIKind::splitter};
    for (const UINode* c : list) {
      const Span cs = widthSpan(*c);
      // Expansion passes upwards: a row that holds a spacer, the trailing one included, expands
      // within its own parent.
      const bool expands = cs.expanding || (alongWidth && isSpacer(*c));
      s.expanding = s.expanding || expands;
      // Along the axis the items' sizes add up; across it the largest one decides.
      if (alongWidth) {
        s.min += cs.min, s.pref += cs.pref;
      } else {
        s.min = std::max(s.min, cs.min), s.pref = std::max(s.pref, cs.pref);
      }
    }
    if (alongWidth && list.size() > 1) {
      const int gaps = spacingOf(n) * static_cast<int>(list.size() - 1);
      s.min += gaps, s.pref += gaps;
    }
    s.min += in.width(), s.pref += in.width();
    if (n.kind == UIKind::group && !n.text.empty()) {
      // For a word of 35 pixels, margins of 4 and a frame of 2 on each side the content needs 47,
      // more than a two-letter title's 14 + 16 = 30, so the content decides.
      s.min = std::max(s.min, text(n.text, UIFont{}, 0).width + 2 * px(m_.groupTitleInset));
      s.pref = std::max(s.pref, s.min);
    }
    return s;
  }

  // Sizes down the height for the given width.
  Span heightSpan(const UINode& n, int width) {
    Span s = intrinsicHeight(n, width);
    if (&n != r_.root) s = clampSpan(s, px(n.minHeight), px(n.maxHeight));
    return s;
  }

  int fixedTextHeight(const UINode& n, int floor) {
    return std::max(px(floor), text(n.text, fontOf(n), 0).height + 2 * px(m_.textPaddingY));
  }

  Span intrinsicHeight(const UINode& n, int width) {
    if (auto s = untextedSpan(n, false)) return *s;
    const UIFont font = fontOf(n);
    switch (n.kind) {
      case UIKind::label: {
        // The width is held at 1 or more because the measurer takes 0 as no wrapping, which would
        // make a squeezed label one line high.
        const int h = text(n.text, font, n.elide ? 0 : std::max(1, width)).height;
        return {h, h, h, false};
      }
      case UIKind::button:
      case UIKind::lineEdit: {
        const int h = fixedTextHeight(n, m_.controlHeight);
        return {h, h, h, false};
      }
      case UIKind::checkBox: {
        const int h = std::max(px(m_.checkHeight), text(n.text, font, 0).height);
        return {h, h, h, false};
      }
      case UIKind::tabs: {
        const Insets in = insets(n);
        Span s{0, 0, kUnbounded, true};
        for (const UINode& p : n.children) {
          // A page is measured at the width it would get inside the frame, so that its wrapped
          // labels report their true height.
          const Span ps = heightSpan(p, crossSize(p, width - in.width()));
          s.min = std::max(s.min, ps.min), s.pref = std::max(s.pref, ps.pref);
        }
        s.min += in.height(), s.pref += in.height();
        return s;
      }
      default:
        break;
    }
    const Insets in = insets(n);
    const std::vector<const UINode*> list = items(n);
    Span s{0, 0, kUnbounded, n.kind == UIKind::splitter};
    if (isVerticalBox(n)) {
      for (const UINode* c : list) {
        const Span cs = heightSpan(*c, crossSize(*c, width - in.width()));
        s.expanding = s.expanding || cs.expanding || isSpacer(*c);
        s.min += cs.min, s.pref += cs.pref;
      }
      if (list.size() > 1) {
        const int gaps = spacingOf(n) * static_cast<int>(list.size() - 1);
        s.min += gaps, s.pref += gaps;
      }
    } else {
      // The widths must be settled before any height is asked. This cannot loop back, because for
      // a horizontal box mainSizes looks at width spans alone.
      const std::vector<int> widths = mainSizes(n, list, width - in.width());
      for (std::size_t i = 0; i < list.size(); ++i) {
        const Span cs = heightSpan(*list[i], widths[i]);
        s.expanding = s.expanding || cs.expanding;
        s.min = std::max(s.min, cs.min), s.pref = std::max(s.pref, cs.pref);
      }
    }
    s.min += in.height(), s.pref += in.height();
    return s;
  }

  // An item's width across a vertical box of the given inner width.
  int crossSize(const UINode& c, int inner) {
    const Span s = widthSpan(c);
    return std::clamp(inner, s.min, s.max);
  }

  // The items' sizes along a box's axis (widths in a row or horizontal splitter, heights in a
  // vertical box) for the given inner size and, for heights, inner width.
  std::vector<int> mainSizes(const UINode& n, const std::vector<const UINode*>& list, int inner, int innerWidth = 0) {
    const bool vertical = isVerticalBox(n);
    std::vector<Span> spans;
    std::vector<int> stretch;
    for (const UINode* c : list) {
      Span s = vertical ? heightSpan(*c, crossSize(*c, innerWidth)) : widthSpan(*c);
      if (isSpacer(*c)) s.expanding = true;
      spans.push_back(s);
      // A spacer always weighs 1 here, whatever stretch its node carries.
      stretch.push_back(isSpacer(*c) ? 1 : c->stretch);
    }
    // The check for an empty list is needed because size() is unsigned and subtracting 1 from zero
    // would wrap around.
    const int gaps = list.empty() ? 0 : spacingOf(n) * static_cast<int>(list.size() - 1);
    const int space = inner - gaps;
    if (n.kind == UIKind::splitter && !n.name.empty() && !list.empty()) {
      if (auto it = r_.paneSizes.find(n.name); it != r_.paneSizes.end()) {
        // The panes take the sizes given; the last one takes what is left.
        for (std::size_t i = 0; i + 1 < spans.size() && i < it->second.size(); ++i) {
          // The sizes given are already pixels, so they are not scaled. They are matched by
          // position to the shown panes; a pane without a given size keeps its own preference.
          spans[i].pref = std::clamp(it->second[i], spans[i].min, spans[i].max);
        }
        // The last pane asks for no more than its minimum, so a shortage shrinks it before
        // the panes whose sizes were given.
        spans.back().pref = spans.back().min;
        // With all other factors at zero, extra room goes to the last pane first. In 640 pixels
        // with a 10-pixel handle and a first pane of 400, the last one grows from its minimum to
        // 230.
        std::fill(stretch.begin(), stretch.end(), 0);
        stretch.back() = 1;
      }
    }
    return distribute(spans, stretch, space);
  }

  UILaidOut place(const UINode& n, UIRect rect) {
    UILaidOut out{&n, rect, true, {}};
    if (n.kind == UIKind::tabs) {
      const Insets in = insets(n);
      const UIRect area{rect.x + in.left, rect.y + in.top, rect.width - in.width(), rect.height - in.height()};
      // Pages skip the visibility check: each one is laid out and reported as shown, whichever tab
      // is selected.
      for (const UINode& p : n.children) out.children.push_back(place(p, area));
      return out;
    }
    if (!isBox(n)) return out;
    const Insets in = insets(n);
    const UIRect inner{rect.x + in.left, rect.y + in.top, rect.width - in.width(), rect.height - in.height()};
    const std::vector<const UINode*> list = items(n);
    const bool vertical = isVerticalBox(n);
    const std::vector<int> sizes =
        mainSizes(n, list, vertical ? inner.height : inner.width, vertical ? inner.width : 0);
    const int gap = spacingOf(n);
    int cursor = vertical ? inner.y : inner.x;
    std::map<const UINode*, UIRect> placed;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const UINode& c = *list[i];
      UIRect r;
      if (vertical) {
        const int w = crossSize(c, inner.width);
        // Halving rounds toward zero, so a 24-pixel lamp in a 27-pixel column starts at 1. An item
        // wider than the box gets a negative offset and sticks out on both sides.
        r = {inner.x + (inner.width - w) / 2, cursor, w, sizes[i]};
      } else {
        // The height is asked at the width just allotted, the same one intrinsicHeight used when
        // the row was measured at this size.
        const Span hs = heightSpan(c, sizes[i]);
        const int h = std::clamp(inner.height, hs.min, hs.max);
        r = {cursor, inner.y + (inner.height - h) / 2, sizes[i], h};
      }
      placed[&c] = r;
      cursor += sizes[i] + gap;
    }
    // Walks the description's children, not the laid-out list, so the result mirrors the
    // description in order and number. Hidden children keep their place in it, and the trailing
    // spacer, which is no child of the node, drops out.
    for (const UINode& c : n.children) {
      auto it = placed.find(&c);
      out.children.push_back(it == placed.end() ? hidden(c) : place(c, it->second));
    }
    return out;
  }

  // The whole subtree is reported as not shown with empty rectangles, even where a node below is
  // marked visible itself.
  UILaidOut hidden(const UINode& n) {
    UILaidOut out{&n, {}, false, {}};
    for (const UINode& c : n.children) out.children.push_back(hidden(c));
    return out;
  }

 private:
  // Held by reference, so the request must outlive the engine.
  const BoxLayoutRequest& r_;
  const UIMetrics& m_;
  const UINode trailing_ = uiSpacer();
  std::map<const UINode*, Span> widths_;
  std::map<std::tuple<std::string, std::string, int, bool, int>, UISize> measured_;
};

const UILaidOut* findIn(const UILaidOut& t, const std::string& slot) {
  // The null check covers the empty tree that layoutBoxes returns for a request without root or
  // measurer. The search goes parent first, then children in order, so the first of several equal
  // names wins. Hidden nodes are found too.
  if (t.node != nullptr && t.node->name == slot) return &t;
  for (const UILaidOut& c : t.children) {
    if (const UILaidOut* found = findIn(c, slot)) return found;
  }
  return nullptr;
}

}  // namespace

UIFont fontOf(const UINode& node) { return UIFont{node.fontFamily, node.pointSize, node.bold}; }

UILaidOut layoutBoxes(const BoxLayoutRequest& request) {
  if (request.root == nullptr || request.measurer == nullptr) return {};
  Engine engine(request);
  // The result points to nodes of the description, which must therefore live as long as the tree
  // is used.
  return engine.place(*request.root, UIRect{0, 0, request.client.width, request.client.height});
}

UISize minimumBoxSize(const BoxLayoutRequest& request) {
  if (request.root == nullptr || request.measurer == nullptr) return {};
  Engine engine(request);
  // The height is taken at the smallest width, where wrapped labels are tallest. A label of four
  // words, the widest 42 pixels, then has four lines of 15 and needs 42 by 60. The request's
  // client size plays no part.
  const int width = engine.widthSpan(*request.root).min;
  return {width, engine.heightSpan(*request.root, width).min};
}

const UILaidOut* findLaidOut(const UILaidOut& tree, const std::string& slot) { return findIn(tree, slot); }

}  // namespace vk
