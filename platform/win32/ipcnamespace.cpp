#include "ipcnamespace.h"
namespace ipc {
std::string NamespaceName() { return "default"; }
std::string NamespaceDir() { return ""; }
std::string ObjectPath(const std::string& kind, const std::string& name) { return NamespaceDir() + kind + "." + EncodeName(name); }
std::string EncodeName(const std::string& name) { return name; }
NamespaceLock::NamespaceLock() {}
NamespaceLock::~NamespaceLock() {}
}  // namespace ipc
