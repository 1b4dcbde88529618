#pragma once

namespace krodu {

// Register the classes of this area for Lua under the names the scripts use. Each may
// be called more than once; call before the environment is made.
void BindCrypt();               // CryptUtil, CXXTEA, XXTEA, DesCrypt, AesCrypt, MD5
void BindFileUtil();            // FileUtil
void BindPackageInputStream();  // PackageInputStream, SeekOrigin
void BindAssetBundleUtil();     // AssetBundleUtil, BundleFileConfig, AssetBundleLoadAPI
// Unzip, UnzipLua, ZipOutputStream, Engine.Thread, UserDefault, PreferenceStoreExt,
// SpriteAtlasManager, RegexOptions, MaterialInstanceDestroyOnHost
void BindStorage();

}  // namespace krodu
