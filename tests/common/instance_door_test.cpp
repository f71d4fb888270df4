#include "common/instance_door.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <thread>

#include "tests/support/temp_dir.h"

namespace kanadamari {

namespace {

TEST(InstanceDoor, SitsBesideTheLock) {
  EXPECT_EQ(InstanceDoorPath("/run/user/1000/kanadamari.lock"), "/run/user/1000/kanadamari.door");
  EXPECT_EQ(InstanceDoorPath("x"), "x.door");
}

// A knock is answered "shown" once the listening side has shown its window; nothing listening,
// or a listener that never answers, is "no answer" within the bound.
TEST(InstanceDoor, AKnockIsAnsweredOnceTheWindowIsShown) {
  TempDir dir;
  const std::string path = dir.path() + "/kanadamari.door";
  EXPECT_EQ(KnockOnInstanceDoor(path, 200), DoorAnswer::kNoAnswer);

  UniqueFd door = OpenInstanceDoor(path);
  ASSERT_TRUE(door.Valid());
  struct stat status;
  ASSERT_EQ(lstat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(KnockOnInstanceDoor(path, 200), DoorAnswer::kNoAnswer) << "a door nobody answers";

  int shown = 0;
  std::thread owner([&] {
    // The knock above is still queued, its request readable though its client has gone.
    for (int accepted = 0; accepted < 2; ++accepted) {
      pollfd ready = {door.Get(), POLLIN, 0};
      if (poll(&ready, 1, 5000) != 1) break;
      UniqueFd client;
      if (AcceptShowRequest(door.Get(), 2000, &client)) {
        ++shown;
        AnswerShown(client);
      }
    }
  });
  EXPECT_EQ(KnockOnInstanceDoor(path, 5000), DoorAnswer::kShown);
  owner.join();
  EXPECT_EQ(shown, 2);
}

// A socket left by a holder that died is replaced: the lock's holder owns the path.
TEST(InstanceDoor, AStaleSocketIsReplaced) {
  TempDir dir;
  const std::string path = dir.path() + "/kanadamari.door";
  { UniqueFd first = OpenInstanceDoor(path); }
  UniqueFd second = OpenInstanceDoor(path);
  EXPECT_TRUE(second.Valid());
}

// A request other than "show" is not a reason to raise the window.
TEST(InstanceDoor, OnlyAShowRequestCounts) {
  TempDir dir;
  const std::string path = dir.path() + "/kanadamari.door";
  UniqueFd door = OpenInstanceDoor(path);
  ASSERT_TRUE(door.Valid());
  UniqueFd knock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(connect(knock.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(send(knock.Get(), "quit\n", 5, MSG_NOSIGNAL), 5);
  UniqueFd client;
  EXPECT_FALSE(AcceptShowRequest(door.Get(), 2000, &client));
}

}  // namespace

}  // namespace kanadamari
