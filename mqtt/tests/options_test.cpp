#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files/state_dir.h"
#include "mqtt/mqtt_options.h"
#include "mqtt/place_file.h"
#include "testing/cannot_run.h"
#include "testing/temp_dir.h"

namespace mqtt {
namespace {

MqttCommandLine parse(std::vector<const char*> words) {
  words.insert(words.begin(), "dtcmqtt");
  return parse_mqtt_command_line(static_cast<int>(words.size()), words.data());
}

TEST(MqttOptions, CommandLines) {
  using A = MqttCommandLine::Action;
  struct Case {
    std::vector<const char*> words;
    A action;
    std::string error_part;  // for usage errors
  } cases[] = {
      {{"--broker", "mqtt.local:1884", "--id", "van-3", "/var/lib/datrak/ttyUSB0"}, A::run, ""},
      {{"-b", "[::1]:1883", "-i", "v"}, A::run, ""},
      {{"--id", "v"}, A::usage_error, "--broker"},
      {{"--broker", "h"}, A::usage_error, "--id"},
      {{"--broker", "h", "--id", "a/b"}, A::usage_error, "no van name"},
      {{"--broker", "h", "--id", "#"}, A::usage_error, "no van name"},
      {{"--broker", "h:0", "--id", "v"}, A::usage_error, "no broker address"},
      {{"--broker", "h:x", "--id", "v"}, A::usage_error, "no broker address"},
      {{"--broker", "h", "--id", "v", "--password-file", "p"}, A::usage_error, "--user"},
      {{"--broker", "h", "--id", "v", "--cert-file", "c"}, A::usage_error, "go together"},
      {{"--broker", "h", "--id", "v", "--cert-file", "c", "--key-file", "k"}, A::usage_error,
       "--ca-file"},
      {{"--broker", "h", "--id", "v", "--discovery-prefix", "ha/+"}, A::usage_error,
       "no topic prefix"},
      {{"--broker", "h", "--id", "v", "--password", "x"}, A::usage_error, "password"},
      {{"--broker", "h", "--id", "v", "a", "b"}, A::usage_error, "more than one DIR"},
      {{"--help"}, A::help, ""},
      {{"-V"}, A::version, ""},
  };
  for (const Case& c : cases) {
    const MqttCommandLine cl = parse(c.words);
    EXPECT_EQ(cl.action, c.action) << c.words[0] << " " << cl.error;
    EXPECT_NE(cl.error.find(c.error_part), std::string::npos) << cl.error;
  }
  const MqttCommandLine ok = parse({"--broker", "mqtt.local:1884", "--id", "van-3", "/d"});
  EXPECT_EQ(ok.options.host, "mqtt.local");
  EXPECT_EQ(ok.options.port, 1884);
  EXPECT_EQ(ok.options.dir, "/d");
  EXPECT_EQ(parse({"-b", "h", "-i", "v"}).options.port, 1883);
  EXPECT_EQ(parse({"-b", "h", "-i", "v", "--ca-file", "ca.pem"}).options.port, 8883);
  EXPECT_EQ(parse({"-b", "[::1]:1883", "-i", "v"}).options.host, "::1");
}

TEST(PlaceFile, ReadsBackWhatItWroteAndRefusesAnythingElse) {
  Place p;
  p.log = {0x0123456789abcdefull, 0xfedcba9876543210ull};
  p.record = 678;
  p.delivered = 2;
  p.run_summarized = 9;
  EXPECT_EQ(parse_place(place_text(p)), p);
  EXPECT_EQ(place_text(p), "dtcmqtt-place 2 0123456789abcdef fedcba9876543210 678 2 9\n");
  // A place an earlier version kept names its log by the inode.
  const std::optional<Place> old = parse_place("dtcmqtt-place 1 12345 678 2 9\n");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->old_inode, 12345u);
  EXPECT_FALSE(old->log.known());
  EXPECT_EQ(old->record, 678u);
  for (const char* bad : {"", "dtcmqtt-place 1 1 2 3\n", "dtcmqtt-place 1 1 0 0 0\n",
                          "dtcmqtt-place 1 1 5 0 0 extra\n", "dtcmqtt-place 3 1 1 5 0 0\n",
                          "dtcmqtt-place 2 1 5 0 0\n", "dtcmqtt-place 2 1 1 5 0 0",
                          "dtcmqtt-place 1 1 5 0 0"})
    EXPECT_FALSE(parse_place(bad)) << bad;
}

// The place file in the held state folder: read back as written; one that another user could
// have written (theirs, open to others, a link) is not taken, and says why.
TEST(PlaceFile, OnlyAPlaceNobodyElseCouldWriteIsTaken) {
  testsupport::TempDir t;
  int folder = -1;
  ASSERT_EQ(files::make_state_folder(t.path() + "/state", folder).failed, "");
  Place p;
  p.log = {5, 6};
  p.record = 40;
  ASSERT_EQ(save_place(folder, p), 0);
  std::string error;
  EXPECT_EQ(load_place(folder, error), p);
  EXPECT_EQ(error, "");
  const std::string place = t.path() + "/state/place";
  ASSERT_EQ(::chmod(place.c_str(), 0666), 0);
  EXPECT_FALSE(load_place(folder, error));
  EXPECT_EQ(error, "may be written by other users (mode 0666); not trusted, starting from the last run");
  ASSERT_EQ(::chmod(place.c_str(), 0600), 0);
  ASSERT_EQ(::rename(place.c_str(), (place + ".real").c_str()), 0);
  ASSERT_EQ(::symlink("place.real", place.c_str()), 0);
  EXPECT_FALSE(load_place(folder, error));
  EXPECT_NE(error, "");
  ASSERT_EQ(::unlink(place.c_str()), 0);
  ASSERT_EQ(::rename((place + ".real").c_str(), place.c_str()), 0);
  if (::geteuid() != 0) {
    ::close(folder);
    TESTSUPPORT_CANNOT_RUN("needs root to give the place to another user");
  }
  ASSERT_EQ(::chown(place.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(load_place(folder, error));
  EXPECT_EQ(error, "belongs to another user (uid 65534); not trusted, starting from the last run");
  ::close(folder);
}

}  // namespace
}  // namespace mqtt
