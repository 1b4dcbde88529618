package com.velmo;

/** The game's activity, as far as the native side calls it. */
public final class GameActivity {
  private GameActivity() {}

  public static String getLaunchParam() {
    return "room=7&seat=2";
  }
}
