// TIdIPWatch::LocalIP: the first IPv4 address of the machine's own host
// name, as dotted-decimal text; a host name that does not resolve raises
// EIdSocketError (checked in a child given a host name of its own).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "net/IdIPWatch.h"
#include "support/TestSupport.h"

namespace {

TEST(IdIPWatch, LocalIPIsADottedIPv4Address) {
  TIdIPWatch watch(nullptr);
  const std::string ip = watch.LocalIP();
  in_addr parsed{};
  ASSERT_EQ(inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;
  char back[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &parsed, back, sizeof back);
  EXPECT_EQ(ip, back);  // canonical: no leading zeros, four parts
  EXPECT_EQ(watch.LocalIP(), ip);
  EXPECT_EQ(watch.ClassName(), "TIdIPWatch");
}

TEST(IdIPWatch, OwnedWatchIsFreedWithItsOwner) {
  TComponent owner(nullptr);
  auto* watch = new TIdIPWatch(&owner);
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0), watch);
}

// The child takes its own host name and its own view of the name-service
// configuration (files only, so the lookup never leaves the machine); the
// name is in no hosts file, so the lookup fails. Skipped where namespaces
// cannot be made.
TEST(IdIPWatch, UnresolvableHostNameRaises) {
  const std::string nss = svdtest::TestDir() + "/nsswitch.conf";
  svdtest::WriteFile(nss, "hosts: files\n");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWUTS | CLONE_NEWNS) != 0) _exit(77);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    if (mount(nss.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) _exit(77);
    const char name[] = "svd-no-such-host";
    if (sethostname(name, sizeof name - 1) != 0) _exit(77);
    try {
      TIdIPWatch(nullptr).LocalIP();
      _exit(1);
    } catch (const EIdSocketError& e) {
      _exit(e.Message == "Socket Error # 11001\r\nHost not found." ? 0 : 2);
    } catch (...) {
      _exit(3);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no UTS and mount namespaces here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no exception, 2: other message, 3: other exception";
}

}  // namespace
