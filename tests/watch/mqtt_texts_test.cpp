// What goes to the MQTT broker, on its own: the --mqtt URL and its options, the names of a
// line on the broker, and the discovery configs read back by an independent JSON parser
// against what Home Assistant's MQTT discovery documentation asks of them.
#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/cli/cli_messages.h"
#include "tools/cli/cli_options.h"
#include "tools/cli/ha_discovery.h"
#include "tools/cli/mqtt_target.h"

namespace {

using nlohmann::json;

TEST(MqttUrl, NamesTheBrokerAndTheUser) {
  struct Case {
    const char* url;
    bool tls;
    const char* user;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"mqtt://broker.local", false, "", "broker.local", 1883},
      {"mqtt://ha@192.168.1.5:1884", false, "ha", "192.168.1.5", 1884},
      {"mqtts://broker", true, "", "broker", 8883},
      {"mqtts://watch@[::1]:8884/", true, "watch", "::1", 8884},
      {"mqtt://[fe80::1]", false, "", "fe80::1", 1883},
  };
  for (const Case& c : cases) {
    MqttTarget target;
    ASSERT_EQ(ParseMqttUrl(c.url, &target), "") << c.url;
    EXPECT_EQ(target.tls, c.tls) << c.url;
    EXPECT_EQ(target.user, c.user) << c.url;
    EXPECT_EQ(target.host, c.host) << c.url;
    EXPECT_EQ(target.port, c.port) << c.url;
  }
  MqttTarget v6;
  ParseMqttUrl("mqtt://[::1]:1883", &v6);
  EXPECT_EQ(v6.Where(), "[::1]:1883");

  for (const char* bad :
       {"", "broker", "http://broker", "mqtt://", "mqtt://:1883", "mqtt://h:0", "mqtt://h:65536",
        "mqtt://h:x", "mqtt://h:", "mqtt://::1", "mqtt://h/path", "mqtt://@h", "mqtt://[::1",
        "mqtt://[::1]x", "MQTT://h", "mqtt://h h"}) {
    MqttTarget target;
    EXPECT_NE(ParseMqttUrl(bad, &target), "") << bad;
  }
  MqttTarget target;
  const std::string password = ParseMqttUrl("mqtt://ha:secret@broker", &target);
  EXPECT_NE(password.find("KL395_MQTT_PASSWORD"), std::string::npos) << password;
  EXPECT_EQ(password.find("secret"), std::string::npos) << "never echoed: " << password;
}

TEST(MqttOptions, GoTogetherAndWithPollOnly) {
  const CliParse parse =
      ParseCliArguments({"--mqtt", "mqtts://ha@broker", "--mqtt-cafile", "/etc/ca.pem",
                         "--discovery-prefix", "ha/discovery", "poll"});
  ASSERT_TRUE(parse.options) << parse.message;
  ASSERT_TRUE(parse.options->mqtt);
  EXPECT_EQ(parse.options->mqtt->user, "ha");
  EXPECT_EQ(parse.options->mqttCaFile, "/etc/ca.pem");
  EXPECT_EQ(parse.options->discoveryPrefix, "ha/discovery");
  EXPECT_EQ(ParseCliArguments({"poll"}).options->discoveryPrefix, "homeassistant");

  const std::vector<std::vector<std::string>> refused = {
      {"--mqtt", "mqtt://broker", "read-status"},
      {"--mqtt-cafile", "/etc/ca.pem", "poll"},
      {"--discovery-prefix", "ha", "poll"},
      {"--mqtt", "mqtt://broker", "--mqtt-cafile", "/etc/ca.pem", "poll"},
      {"--mqtt", "mqtt://broker", "--discovery-prefix", "ha/+", "poll"},
      {"--mqtt", "mqtt://broker", "--discovery-prefix", "/ha", "poll"},
      {"--mqtt", "mqtt://broker", "--discovery-prefix", "", "poll"},
      {"--mqtt", "mqtt://broker", "--mqtt", "mqtt://other", "poll"},
      {"--mqtt", "mqtt://u:p@broker", "poll"},
      {"--mqttx", "mqtt://broker", "poll"},
  };
  for (const auto& arguments : refused) {
    const CliParse bad = ParseCliArguments(arguments);
    EXPECT_FALSE(bad.options) << ::testing::PrintToString(arguments);
  }
  EXPECT_NE(CliUsage().find("--mqtt URL"), std::string::npos);
}

TEST(MqttNaming, IsStableAndTakesOnlyWhatTopicIdsMayHold) {
  const MqttNaming usb = MakeMqttNaming("pi-4.local", "/dev/ttyUSB0", "homeassistant");
  EXPECT_EQ(usb.node, "kl395_pi-4_local_ttyUSB0");
  EXPECT_EQ(usb.port, "ttyUSB0");
  EXPECT_EQ(MakeMqttNaming("pi-4.local", "/dev/ttyUSB0", "homeassistant").node, usb.node);
  EXPECT_EQ(MakeMqttNaming("box", "COM3", "homeassistant").node, "kl395_box_COM3");
  EXPECT_EQ(MakeMqttNaming("box", "/dev/serial/by-id/usb-FTDI_A5-if00", "x").node,
            "kl395_box_serial_by-id_usb-FTDI_A5-if00");
  EXPECT_NE(MakeMqttNaming("other", "/dev/ttyUSB0", "homeassistant").node, usb.node)
      << "two machines' lines apart";
  EXPECT_EQ(StatusTopic(usb), "kl395/kl395_pi-4_local_ttyUSB0/status");
  EXPECT_EQ(DetectorTopic(usb, 7, "leak"), "kl395/kl395_pi-4_local_ttyUSB0/7/leak");
  EXPECT_EQ(BirthTopic(usb), "homeassistant/status");
}

// <discovery_prefix>/<component>/<node_id>/<object_id>/config, the ids of
// [a-zA-Z0-9_-] only.
const std::regex kConfigTopic(
    R"(^homeassistant/(binary_sensor|sensor)/([a-zA-Z0-9_-]+)/([a-zA-Z0-9_-]+)/config$)");

TEST(DiscoveryConfigs, AreWhatHomeAssistantReads) {
  const MqttNaming naming = MakeMqttNaming("pi", "/dev/ttyUSB0", "homeassistant");
  std::set<std::string> uniqueIds;
  std::set<std::string> topics;
  for (const int address : {3, 7}) {
    SCOPED_TRACE(address);
    const auto configs =
        DiscoveryConfigs(naming, address, address == 7 ? std::optional(2.3) : std::nullopt);
    ASSERT_EQ(configs.size(), 3u);
    std::set<std::string> devices;
    std::map<std::string, json> byEnd;
    for (const MqttMessage& config : configs) {
      std::smatch parts;
      ASSERT_TRUE(std::regex_match(config.topic, parts, kConfigTopic)) << config.topic;
      EXPECT_EQ(parts[2], naming.node);
      EXPECT_TRUE(topics.insert(config.topic).second) << config.topic;
      const json payload = json::parse(config.payload);
      ASSERT_TRUE(payload.is_object());
      const std::string uniqueId = payload.at("unique_id");
      EXPECT_TRUE(uniqueIds.insert(uniqueId).second) << uniqueId;
      EXPECT_EQ(uniqueId, naming.node + "_" + std::string(parts[3]));
      const json& device = payload.at("device");
      ASSERT_TRUE(device.at("identifiers").is_array());
      devices.insert(device.at("identifiers").dump());
      EXPECT_EQ(device.at("model"), "KL-395");
      EXPECT_EQ(device.at("name"), "KL-395 address " + std::to_string(address) + " on ttyUSB0");
      if (address == 7) {
        EXPECT_EQ(device.at("sw_version"), "2.3");
      } else {
        EXPECT_FALSE(device.contains("sw_version")) << "not read yet";
      }
      EXPECT_EQ(payload.at("origin").at("name"), "kl395-cli");
      const json& availability = payload.at("availability");
      ASSERT_TRUE(availability.is_array());
      EXPECT_EQ(availability.at(0).at("topic"), StatusTopic(naming));
      EXPECT_EQ(payload.at("availability_mode"), "all");
      const std::string state = payload.at("state_topic");
      byEnd[state.substr(state.rfind('/') + 1)] = payload;
      EXPECT_EQ(parts[1], state.ends_with("/alarm") ? "sensor" : "binary_sensor");
    }
    EXPECT_EQ(devices.size(), 1u) << "one device for the detector's three entities";

    const json& leak = byEnd.at("leak");
    EXPECT_EQ(leak.at("device_class"), "moisture");
    EXPECT_EQ(leak.at("state_topic"), DetectorTopic(naming, address, "leak"));
    EXPECT_EQ(leak.at("payload_on"), "ON");
    EXPECT_EQ(leak.at("payload_off"), "OFF");
    // A detector that does not answer leaves its leak state unknown, not dry.
    const json& answers = leak.at("availability").at(1);
    EXPECT_EQ(answers.at("topic"), DetectorTopic(naming, address, "answering"));
    EXPECT_EQ(answers.at("payload_available"), "ON");
    EXPECT_EQ(answers.at("payload_not_available"), "OFF");

    const json& alarm = byEnd.at("alarm");
    EXPECT_EQ(alarm.at("device_class"), "enum");
    std::vector<std::string> options = alarm.at("options");
    for (const unsigned type : {0u, 1u, 2u, 3u, 9u}) {
      EXPECT_NE(std::find(options.begin(), options.end(), AlarmName(type)), options.end())
          << AlarmName(type);
    }
    EXPECT_EQ(alarm.at("availability").size(), 2u);

    const json& answering = byEnd.at("answering");
    EXPECT_EQ(answering.at("device_class"), "connectivity");
    EXPECT_EQ(answering.at("entity_category"), "diagnostic");
    EXPECT_EQ(answering.at("availability").size(), 1u) << "tells OFF, not unavailable";
  }
  EXPECT_EQ(DiscoveryConfigs(MakeMqttNaming("pi", "COM1", "ha/x"), 1, {}).at(0).topic,
            "ha/x/binary_sensor/kl395_pi_COM1/address1_leak/config");
}

}  // namespace
