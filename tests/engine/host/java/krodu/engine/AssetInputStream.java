package krodu.engine;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.RandomAccessFile;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * An asset as the platform streams it: available() is the bytes left, mark and reset work
 * (the read limit is not enforced; reset without a mark goes back to the start).
 */
final class AssetInputStream extends InputStream {
  private final RandomAccessFile file;
  private final long length;
  private final AtomicInteger openStreams;
  private long position;
  private long markPosition;
  private boolean closed;

  AssetInputStream(File path, AtomicInteger openStreams) throws IOException {
    this.file = new RandomAccessFile(path, "r");
    this.length = file.length();
    this.openStreams = openStreams;
    openStreams.incrementAndGet();
  }

  @Override
  public int available() throws IOException {
    ensureOpen();
    return (int) Math.min(Integer.MAX_VALUE, length - position);
  }

  @Override
  public boolean markSupported() {
    return true;
  }

  @Override
  public synchronized void mark(int readLimit) {
    markPosition = position;
  }

  @Override
  public synchronized void reset() throws IOException {
    ensureOpen();
    position = markPosition;
  }

  @Override
  public long skip(long count) throws IOException {
    ensureOpen();
    long skipped = Math.max(0, Math.min(count, length - position));
    position += skipped;
    return skipped;
  }

  @Override
  public int read() throws IOException {
    byte[] one = new byte[1];
    return read(one, 0, 1) < 0 ? -1 : one[0] & 0xFF;
  }

  @Override
  public int read(byte[] buffer, int offset, int count) throws IOException {
    ensureOpen();
    if (offset < 0 || count < 0 || count > buffer.length - offset) {
      throw new IndexOutOfBoundsException();
    }
    if (count == 0) return 0;
    if (position >= length) return -1;
    file.seek(position);
    int n = file.read(buffer, offset, (int) Math.min(count, length - position));
    if (n > 0) position += n;
    return n;
  }

  @Override
  public void close() throws IOException {
    if (closed) return;
    closed = true;
    openStreams.decrementAndGet();
    file.close();
  }

  private void ensureOpen() throws IOException {
    if (closed) throw new IOException("Stream closed");
  }
}
