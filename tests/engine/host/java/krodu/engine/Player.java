package krodu.engine;

/** The engine's player on the Java side: it hands out the activity and carries host messages. */
public final class Player {
  public static Activity currentActivity;

  private Player() {}

  /** Queues a message for the active scene object of that name, on the game's main thread. */
  public static native void sendMessage(String objectName, String methodName, String message);
}
