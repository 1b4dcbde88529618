/*
 * Answers the scripts' questions about the store with empty strings and an empty ticket.
 * Initialized goes through a singleton component that is made on demand and that InitOnPlayMode
 * forgets; the other queries need no instance.
 */
#include "platform/steam_manager.h"

#include "engine/core/scene_object.h"

namespace krodu {

KRODU_DEFINE_TYPE(SteamManager, "SteamManager", {.singleInstance = true})
KRODU_DEFINE_TYPE(SteamCallbackManager, "SteamCallbackManager")

bool SteamManager::s_EverInitialized = false;
engine::Ref<SteamManager> SteamManager::s_instance;

engine::Ref<SteamManager> SteamManager::Instance() {
  // Tests for a live object rather than for null, so a destroyed component is replaced as well.
  if (!engine::IsAlive(s_instance))
    s_instance = engine::SceneObject::Create("SteamManager")->AddComponent<SteamManager>();
  return s_instance;
}

bool SteamManager::Initialized() {
  return Instance()->m_bInitialized;
}

std::string SteamManager::GetAuthTicketForWebApi(const std::optional<std::string>&) {
  return "";
}
std::string SteamManager::GetSteamID() {
  return "";
}
std::string SteamManager::GetCurrentGameLanguage() {
  return "";
}
std::string SteamManager::GetCurrentGameLanguageISO6391() {
  return "";
}

// The ticket is empty, so the length is 0 and hexBuffer comes back as the caller passed it.
Bytes SteamManager::GetAuthSessionTicket(std::string& hexBuffer) {
  Bytes ticket;
  convertToHex(ticket, ticket.size(), hexBuffer);
  return ticket;
}

void SteamManager::InitOnPlayMode() {
  s_EverInitialized = false;
  s_instance = nullptr;
}

// Writes two lowercase digits per byte, high half first: {0x3c, 0xa0} with length 5 is cut to 2
// bytes and gives "3ca0". The buffer only grows, so a longer one keeps its characters after the
// digits.
void SteamManager::convertToHex(const Bytes& buffer, std::size_t length, std::string& hexBuffer) {
  static const char kDigits[] = "0123456789abcdef";
  length = std::min(length, buffer.size());
  if (hexBuffer.size() < length * 2) hexBuffer.resize(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    hexBuffer[2 * i] = kDigits[buffer[i] >> 4];
    hexBuffer[2 * i + 1] = kDigits[buffer[i] & 0xf];
  }
}

bool SteamCallbackManager::SetLuaCallback(const std::string&, const engine::lua::LuaFunction&) {
  return true;
}

}  // namespace krodu
