package krodu.engine;

import java.io.File;

/** Stands in for the platform's activity: it holds the package's assets. */
public class Activity {
  private final AssetManager assets;

  public Activity(File assetRoot) {
    assets = new AssetManager(assetRoot);
  }

  public AssetManager getAssets() {
    return assets;
  }
}
