/*
 * Walks a compiled template's node tree and sorts the value keys it refers to by use: those in
 * printed expressions and those in branch conditions. A key used both ways lands in both sets, and
 * repeats collapse.
 */
#include "prompts/keys.hpp"

namespace brisel::prompts {

namespace {

void addFields(const Expr& expr, std::set<std::string>& into) {
  if (const auto* field = std::get_if<Field>(&expr)) into.insert(field->key);
  if (const auto* call = std::get_if<Call>(&expr)) {
    for (const auto& arg : call->args) addFields(arg, into);
  }
}

void addKeys(const std::vector<Node>& nodes, TemplateKeys& keys) {
  for (const auto& node : nodes) {
    if (const auto* print = std::get_if<Print>(&node)) addFields(print->expr, keys.printed);
    if (const auto* block = std::get_if<Conditional>(&node)) {
      for (const auto& branch : block->branches) {
        // An else branch has no condition, but its body is walked like the others.
        if (branch.condition) addFields(*branch.condition, keys.tested);
        addKeys(branch.body, keys);
      }
    }
  }
}

}  // namespace

TemplateKeys collectKeys(const Template& compiled) {
  TemplateKeys keys;
  addKeys(compiled.nodes, keys);
  return keys;
}

}  // namespace brisel::prompts
