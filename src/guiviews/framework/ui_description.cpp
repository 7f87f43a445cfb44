/*
 * Builds UINode trees and answers questions about them. The builders go through one helper that
 * sets kind, text and children, then set the few fields their kind needs; the rest keep the
 * struct's defaults. The queries walk the tree depth first, root included, and return either names
 * or pointers into that same tree.
 */
#include "guiviews/framework/ui_description.h"

namespace vk {
namespace {

UINode node(UIKind kind, std::string text = "", std::vector<UINode> children = {}) {
  UINode n;
  n.kind = kind;
  n.text = std::move(text);
  n.children = std::move(children);
  return n;
}

// Adds a parent before its children. The pointers refer to nodes inside the caller's tree, so they
// hold only while that tree lives and its children vectors are not changed.
void collectNamed(const UINode& n, std::vector<const UINode*>& out) {
  if (!n.name.empty()) out.push_back(&n);
  for (const UINode& c : n.children) collectNamed(c, out);
}

}  // namespace

UINode uiColumn(std::vector<UINode> children) { return node(UIKind::column, "", std::move(children)); }
UINode uiRow(int spacing, std::vector<UINode> children) {
  UINode n = node(UIKind::row, "", std::move(children));
  n.spacing = spacing;
  return n;
}
UINode uiDialog(std::string title, UIDialogSize size, int spacing) {
  UINode n = node(UIKind::dialog, std::move(title));
  n.width = size.width;
  n.height = size.height;
  n.minWidth = size.minWidth;
  n.minHeight = size.minHeight;
  n.margins = UIMargins{12, 12, 12, 12};
  n.spacing = spacing;
  return n;
}
UINode uiFixedDialog(std::string title, int width, int height, int spacing) {
  UINode n =
      uiDialog(std::move(title), {.width = width, .height = height, .minWidth = width, .minHeight = height}, spacing);
  // uiDialog has already set the initial and smallest size; an ordinary dialog leaves both maxima
  // at -1.
  n.maxWidth = width;
  n.maxHeight = height;
  return n;
}
UINode uiGroup(std::string title, std::vector<UINode> children) {
  return node(UIKind::group, std::move(title), std::move(children));
}
UINode uiTabs(std::vector<UINode> pages) { return node(UIKind::tabs, "", std::move(pages)); }
UINode uiPage(std::string title, std::vector<UINode> children) {
  return node(UIKind::page, std::move(title), std::move(children));
}
UINode uiSplitter(bool vertical, std::vector<UINode> children) {
  UINode n = node(UIKind::splitter, "", std::move(children));
  n.vertical = vertical;
  return n;
}
UINode uiLabel(std::string text) { return node(UIKind::label, std::move(text)); }
UINode uiButton(std::string text) { return node(UIKind::button, std::move(text)); }
UINode uiCheckBox(std::string text) { return node(UIKind::checkBox, std::move(text)); }
UINode uiLineEdit(std::string text) { return node(UIKind::lineEdit, std::move(text)); }
UINode uiReportBox(std::string text) { return node(UIKind::reportBox, std::move(text)); }
UINode uiTextEditor(std::string text) { return node(UIKind::textEditor, std::move(text)); }
UINode uiListBox(std::vector<std::string> items) {
  UINode n = node(UIKind::listBox);
  // Entries are plain strings rather than child nodes, so the tree walks below never visit them.
  n.items = std::move(items);
  return n;
}
UINode uiLamp() { return node(UIKind::lamp); }
UINode uiSpacer() { return node(UIKind::spacer); }
UINode uiVSpacer() { return node(UIKind::vspacer); }

std::vector<const UINode*> namedNodes(const UINode& root) {
  std::vector<const UINode*> out;
  collectNamed(root, out);
  return out;
}

// With duplicate names the first in tree order wins. An empty name finds nothing, because unnamed
// nodes are not collected.
const UINode* findNamed(const UINode& root, const std::string& name) {
  for (const UINode* n : namedNodes(root)) {
    if (n->name == name) return n;
  }
  return nullptr;
}

std::set<std::string> handlerNames(const UINode& root) {
  std::set<std::string> out;
  // A std::function rather than auto, so that the lambda can call itself by name. The set merges a
  // handler that several nodes share.
  const std::function<void(const UINode&)> collect = [&](const UINode& n) {
    if (!n.action.empty()) out.insert(n.action);
    if (!n.activate.empty()) out.insert(n.activate);
    for (const UINode& child : n.children) collect(child);
  };
  collect(root);
  return out;
}

std::set<std::string> namedButtonsWithoutAction(const UINode& root,
                                                const std::map<std::string, std::function<void()>>& actions) {
  std::set<std::string> out;
  for (const UINode* n : namedNodes(root)) {
    // A button that names no action is left out of the result, as is an unnamed one, which
    // namedNodes never returns.
    if (n->kind != UIKind::button || n->action.empty()) continue;
    const auto it = actions.find(n->action);
    // A key that is present but holds an empty function counts as missing too, since there is
    // nothing to call.
    if (it == actions.end() || !it->second) out.insert(n->name);
  }
  return out;
}

}  // namespace vk
