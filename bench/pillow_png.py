"""Pillow's PNG writer over the pictures of png_bench.

Usage: pillow_png.py LIST LEVEL PROCESSES

Reads every BMP file named in LIST (one path a line), then saves each as a
PNG file in memory at compression level LEVEL, on PROCESSES processes (the
pictures handed out one at a time; 1 is this process alone). Prints the
seconds the saving took and the total bytes of the PNG files, on one line.
"""
import io
import multiprocessing
import sys
import time

from PIL import Image

pictures = []
level = 6


def encode(index):
    out = io.BytesIO()
    pictures[index].save(out, "PNG", compress_level=level)
    return out.getbuffer().nbytes


def nothing(_):
    return 0


def main():
    global level
    list_file, level, processes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    with open(list_file, encoding="utf-8") as names:
        for name in names.read().splitlines():
            picture = Image.open(name)
            picture.load()
            pictures.append(picture)
    if processes <= 1:
        start = time.perf_counter()
        total = sum(encode(i) for i in range(len(pictures)))
    else:
        # Forked after the files are read, so that every process has them;
        # started before the clock.
        with multiprocessing.get_context("fork").Pool(processes) as pool:
            pool.map(nothing, range(processes))
            start = time.perf_counter()
            total = sum(pool.imap_unordered(encode, range(len(pictures)), chunksize=1))
    print(f"{time.perf_counter() - start:.6f} {total}")


if __name__ == "__main__":
    main()
