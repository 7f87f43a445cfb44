/*
 * Forwards each rule dialog operation to the shared rules client, and stands in for it when there
 * is none. A null client yields a result of the same type that carries an error, so the dialogs
 * handle it like any other failed call. The object keeps no state besides the client pointer.
 */
#include "guiviews/rules/rules_client_server.h"

namespace vk {
namespace {

// Built anew for each call, since the result takes it over.
Error noServer() { return Error("сервер списков не настроен"); }

}  // namespace

RulesOperationResult RulesClientServer::refreshDomainRulesOnline() {
  return client_ ? client_->refreshDomainRulesOnline() : RulesOperationResult{{}, noServer()};
}

RulesOperationResult RulesClientServer::loginCommonRulesAdmin(const std::string& password) {
  return client_ ? client_->loginCommonRulesAdmin(password) : RulesOperationResult{{}, noServer()};
}

RulesOperationResult RulesClientServer::saveCommonDomainRulesOnline(const std::vector<std::string>& rules) {
  return client_ ? client_->saveCommonDomainRulesOnline(rules) : RulesOperationResult{{}, noServer()};
}

CommonHistoryResult RulesClientServer::loadCommonDomainRulesHistoryOnline(int limit) {
  // The history and version results have one more field before the error than the plain ones,
  // hence the second empty initializer.
  return client_ ? client_->loadCommonDomainRulesHistoryOnline(limit) : CommonHistoryResult{{}, {}, noServer()};
}

CommonVersionResult RulesClientServer::loadCommonDomainRuleVersionOnline(const std::string& version) {
  return client_ ? client_->loadCommonDomainRuleVersionOnline(version) : CommonVersionResult{{}, {}, noServer()};
}

RulesOperationResult RulesClientServer::rollbackCommonDomainRulesOnline(const std::string& version,
                                                                        const std::vector<std::string>& versionItems) {
  return client_ ? client_->rollbackCommonDomainRulesOnline(version, versionItems)
                 : RulesOperationResult{{}, noServer()};
}

std::string RulesClientServer::currentDomainAdminToken() {
  // This call has no error to return, so a missing client shows as an empty token.
  return client_ ? client_->currentDomainAdminToken() : std::string();
}

}  // namespace vk
