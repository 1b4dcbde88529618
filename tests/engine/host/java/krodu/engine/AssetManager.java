package krodu.engine;

import java.io.File;
import java.io.FileNotFoundException;
import java.io.IOException;
import java.io.InputStream;
import java.util.concurrent.atomic.AtomicInteger;

/** Stands in for the platform's asset manager, over a directory. */
public class AssetManager {
  private static final AtomicInteger openStreams = new AtomicInteger();
  private final File root;

  AssetManager(File root) {
    this.root = root;
  }

  /** The file at `path` under the root; FileNotFoundException when there is none. */
  public InputStream open(String path) throws IOException {
    File file = new File(root, path);
    if (!file.isFile()) throw new FileNotFoundException(path);
    return new AssetInputStream(file, openStreams);
  }

  /** How many streams are open, over all asset managers. */
  public static int openStreams() {
    return openStreams.get();
  }
}
