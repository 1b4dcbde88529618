package com.velmo.base.util;

import java.io.File;
import krodu.engine.Activity;
import krodu.engine.Player;

/** The host's utility calls with fixed values, and methods for the edge cases of calls. */
public final class AppUtil {
  private static File assetDir;
  private static String remembered = "";

  private AppUtil() {}

  /** Serves the package's assets from a directory, for isAssetExist and the activity. */
  public static void setAssetDir(String dir) {
    assetDir = new File(dir);
    Player.currentActivity = new Activity(assetDir);
  }

  public static void dropActivity() {
    Player.currentActivity = null;
  }

  public static String getAllPlayerPrefsKeys() {
    return "music,sound,lastRoom";
  }

  public static boolean isAssetExist(String path) {
    return assetDir != null && new File(assetDir, path).isFile();
  }

  public static String getChannelName() {
    return "test-channel";
  }

  public static String getBinVersion() {
    return "1.2.3";
  }

  public static String getVersionName() {
    return "1.2.3-test";
  }

  public static String getGameName() {
    return "fishing";
  }

  public static String getAppName() {
    return "深海捕鱼";
  }

  public static long getVersionCode() {
    return 5_000_000_001L;
  }

  public static boolean isInstalledApp(String packageName) {
    return "com.velmo.installed".equals(packageName);
  }

  public static boolean openUrl(String url) {
    return url.startsWith("https://");
  }

  public static boolean restart() {
    return true;
  }

  public static boolean isSupportTDAnalytics() {
    return false;
  }

  // --- each kind as parameter and result ---

  public static int nextInt(int value) {
    return value + 1;
  }

  public static long nextLong(long value) {
    return value + 1;
  }

  public static float half(float value) {
    return value / 2;
  }

  public static boolean not(boolean value) {
    return !value;
  }

  public static String upper(String text) {
    return text.toUpperCase();
  }

  public static String join(String a, int b, long c, float d, boolean e) {
    return a + "|" + b + "|" + c + "|" + d + "|" + e;
  }

  public static boolean isLongerThan(String text, int length) {
    return text.length() > length;
  }

  // --- signatures a host call does not pass ---

  public static void takeObject(Object value) {}

  public static void takeDouble(double value) {}

  public static double halfOf(int value) {
    return value / 2.0;
  }

  // --- text ---

  public static String echo(String text) {
    return text;
  }

  public static int utf16Length(String text) {
    return text.length();
  }

  public static int codePointCount(String text) {
    return text.codePointCount(0, text.length());
  }

  // --- side effects, failures, nothing ---

  public static void remember(String text) {
    remembered = text;
  }

  public static String remembered() {
    return remembered;
  }

  public static void fail() {
    throw new IllegalStateException("the host is not ready");
  }

  public static int failWith(String message) {
    throw new IllegalArgumentException(message);
  }

  public static String nothing() {
    return null;
  }

  // --- threads ---

  public static boolean onDaemonThread() {
    return Thread.currentThread().isDaemon();
  }

  public static int liveThreads() {
    return Thread.activeCount();
  }

  public static void exit(int code) {
    System.exit(code);
  }

  // --- host callbacks into the game ---

  /** Calls a kept script function through the game's global object. */
  public static void callLuaFunction(String objectName, int funcId, String args) {
    Player.sendMessage(objectName, "JavaCallLuaFunction", callbackMessage(funcId, args));
  }

  /** The same from a Java thread of its own, waited for. */
  public static boolean callLuaFunctionOnThread(String objectName, int funcId, String args) {
    Thread thread = new Thread(() -> callLuaFunction(objectName, funcId, args), "host callback");
    thread.start();
    try {
      thread.join();
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
      return false;
    }
    return true;
  }

  private static String callbackMessage(int funcId, String args) {
    return "{\"func_id\": " + funcId + ", \"args\": \"" + args + "\"}";
  }
}
