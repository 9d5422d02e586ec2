/*
 * Reaches through webrtcbin's "ice-agent" object to the libnice agent inside it and tunes that
 * agent: UPnP off, keepalive connectivity checks and loopback candidates on request. Returns the
 * agent with a reference held.
 */
#include "app/internal/gst/ice_agent.h"

#include <nice/agent.h>
#include <nice/interfaces.h>

#include <string>
#include <vector>

namespace velmor::gst {
namespace {

void addLoopbackAddresses(NiceAgent* agent) {
  // Once any address is set, libnice gathers on the set addresses only, so the interfaces it would
  // have found by itself are added too.
  GList* ips = nice_interfaces_get_local_ips(FALSE);
  std::vector<std::string> addresses;
  for (GList* i = ips; i; i = i->next) addresses.emplace_back(static_cast<const char*>(i->data));
  // The list and its strings are freed here, after being copied into std::string.
  g_list_free_full(ips, g_free);
  addresses.emplace_back("127.0.0.1");
  for (const auto& text : addresses) {
    NiceAddress addr;
    nice_address_init(&addr);
    if (nice_address_set_from_string(&addr, text.c_str())) nice_agent_add_local_address(agent, &addr);
  }
}

}  // namespace

Result<Ref<GObject>> configureIceAgent(GstElement* webrtcbin, const IceAgentOptions& options) {
  GObject* ice = nullptr;
  g_object_get(webrtcbin, "ice-agent", &ice, nullptr);
  if (!ice) return Error{"webrtcbin has no ICE agent"};
  // g_object_get returned a reference, so iceRef releases it on every return.
  Ref<GObject> iceRef(ice);
  // Checked first, because g_object_get on a property the class lacks gives no agent.
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
    return Error{"webrtcbin's ICE agent is not libnice"};
  }
  NiceAgent* agent = nullptr;
  g_object_get(ice, "agent", &agent, nullptr);
  if (!agent) return Error{"webrtcbin's ICE agent has no libnice agent"};
  Ref<GObject> agentRef(G_OBJECT(agent));

  g_object_set(agent, "upnp", FALSE, nullptr);
  if (options.keepaliveConncheck) g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
  if (options.addLoopbackCandidates) addLoopbackAddresses(agent);
  return agentRef;
}

}  // namespace velmor::gst
