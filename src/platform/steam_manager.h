#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "engine/core/component.h"
#include "engine/lua/value.h"

// The store's application id of the product, a setting of the build.
#ifndef KRODU_STEAM_APP_ID
#define KRODU_STEAM_APP_ID 0u
#endif

namespace krodu {

// The scripts' facade of the PC store's client. This build has no store client: the
// facade is inert and answers with empty values.
class SteamManager : public engine::Behaviour {
  KRODU_OBJECT(SteamManager, engine::Behaviour)

 public:
  static bool s_EverInitialized;
  static engine::Ref<SteamManager> s_instance;
  bool m_bInitialized = false;

  static uint32_t AppID() { return KRODU_STEAM_APP_ID; }
  static bool Initialized();
  static std::string GetAuthTicketForWebApi(const std::optional<std::string>& identity);
  static std::string GetSteamID();
  static std::string GetCurrentGameLanguage();
  static std::string GetCurrentGameLanguageISO6391();
  static Bytes GetAuthSessionTicket(std::string& hexBuffer);
  // Load-time hook at subsystem registration: forgets the instance.
  static void InitOnPlayMode();

 protected:
  // Made on first use, on a new scene object "SteamManager".
  static engine::Ref<SteamManager> Instance();

 private:
  static void convertToHex(const Bytes& buffer, std::size_t length, std::string& hexBuffer);
};

// Store callbacks for the scripts: none are registered in this build.
class SteamCallbackManager : public engine::Behaviour {
  KRODU_OBJECT(SteamCallbackManager, engine::Behaviour)

 public:
  virtual bool SetLuaCallback(const std::string& fieldName,
                              const engine::lua::LuaFunction& luaFunc);
};

}  // namespace krodu
