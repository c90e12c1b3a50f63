"""The pictures of GRAPH.GRP archives, as grp2bmp decodes them.

    import grp2bmp
    with grp2bmp.open("GRAPH.GRP") as archive:
        for entry in archive:
            print(entry.index, entry.file_name, entry.format, entry.width, entry.height)
        image = archive["TITLE"].image()    # a NumPy array, with image.palette

Entries are decoded as grp2bmp decodes them: in directory order, the canvas
carried from picture to picture, so that what a picture's tiles leave
uncovered shows the pictures before it. entry.image() decodes the entries
before the one chosen first (as `grptool extract NAME` does); to have every
picture, walk the archive once with archive.pictures().

Damage to an entry is a DamageWarning, in the words grp2bmp prints, and the
entry gives no picture (or a picture, for a damaged tile stream); damage to
the directory, which ends grp2bmp's run, is a DirectoryError when the
archive is opened. The library is libgrp2bmp (docs/library.md).
"""

import os
import warnings

import numpy

from . import _grp2bmp
from ._grp2bmp import DirectoryError, Error, OpenError

__version__ = _grp2bmp.__version__
__all__ = ["open", "Archive", "Entry", "Picture", "Image", "Error", "OpenError",
           "DirectoryError", "DamageWarning", "PNG_LEVEL_DEFAULT"]

PNG_LEVEL_DEFAULT = _grp2bmp.PNG_LEVEL_DEFAULT

_FORMATS = {0: None, 4: "4-bit", 8: "8-bit", 15: "15-bit", 24: "24-bit"}
_CODECS = {0: "stored", 1: "lz", 2: "dct"}
_OUTCOMES = ("picture", "damaged picture", "no picture", "skipped", "refused")


class DamageWarning(UserWarning):
    """Damage to one entry: grp2bmp's warning about it, and its run goes on."""


def _warn(text):
    for line in text.splitlines():
        if line.startswith("warning: "):
            line = line[len("warning: "):]
        warnings.warn(line, DamageWarning, stacklevel=3)


class Image(numpy.ndarray):
    """A picture's pixels: height x width palette indices with .palette
    (colours x 3 of red, green, blue), or height x width x 3 of red, green,
    blue with .palette None."""

    palette = None
    format = None
    index = None
    name = None

    def __array_finalize__(self, obj):
        if obj is None:
            return
        for key in ("palette", "format", "index", "name"):
            setattr(self, key, getattr(obj, key, None))


class Picture:
    """One decoded picture: what the library made of an entry."""

    def __init__(self, image, outcome):
        self._image = image
        self.index = image.index
        self.name = image.name
        self.width = image.width
        self.height = image.height
        self.format = _FORMATS[image.format]
        self.damaged = outcome == 1
        self.palette = image.palette()

    def image(self):
        """The pixels as an Image (a NumPy array)."""
        pixels = self._image.pixels().view(Image)
        pixels.palette = self.palette
        pixels.format = self.format
        pixels.index = self.index
        pixels.name = self.name
        return pixels

    def to_bmp(self):
        """The BMP file grp2bmp writes of the picture."""
        return self._image.bmp()

    def to_png(self, level=PNG_LEVEL_DEFAULT):
        """The PNG file `grptool extract --png` writes of the picture."""
        return self._image.png(level)

    def __repr__(self):
        return (f"<grp2bmp.Picture {self.index} {self.name!r} {self.format} "
                f"{self.width}x{self.height}>")


class Entry:
    """One entry of the directory and what its record says.

    stored_name is the bytes as stored (or None), name the stored name as
    text (None when it is not Shift-JIS), file_name the base name of the file
    grp2bmp writes; format ("4-bit", "8-bit", "15-bit", "24-bit" or None),
    codec ("stored", "lz", "dct"), width, height, tiles, offset, size,
    skipped; damage the words of what keeps the record from being decoded,
    or None."""

    def __init__(self, archive, info):
        self._archive = archive
        self.index = info["index"]
        self.stored_name = info["stored_name"]
        self.name = info["name"]
        self.file_name = info["file_name"]
        self.offset = info["offset"]
        self.size = info["size"]
        header = info["has_header"]
        self.width = info["width"] if header else None
        self.height = info["height"] if header else None
        self.format = _FORMATS[info["format"]] if header else None
        self.pixel_format = info["pixel_format"] if header else None
        self.codec = _CODECS[info["codec"]] if header else None
        self.tiles = info["tiles"]
        self.skipped = info["skipped"]
        self.damage = info["damage"]

    def picture(self):
        """The entry decoded after those before it: a Picture, or None when
        the entry gives none (skipped, a pixel format that makes none, or
        damaged: then with its DamageWarning)."""
        _, outcome, image, warned = self._archive._handle().decode(self.index)
        _warn(warned)
        return None if image is None else Picture(image, outcome)

    def image(self):
        """The entry's pixels as an Image, or None (see picture())."""
        picture = self.picture()
        return None if picture is None else picture.image()

    def to_png(self, level=PNG_LEVEL_DEFAULT):
        """The PNG file of the entry's picture, or None (see picture())."""
        picture = self.picture()
        return None if picture is None else picture.to_png(level)

    def to_bmp(self):
        """The BMP file of the entry's picture, or None (see picture())."""
        picture = self.picture()
        return None if picture is None else picture.to_bmp()

    def __repr__(self):
        return f"<grp2bmp.Entry {self.index} {self.file_name!r}>"


class Archive:
    """An open archive: a sequence of its entries, by index or by file name
    (ignoring ASCII case)."""

    def __init__(self, handle, threads):
        self._archive = handle
        self.threads = threads

    @property
    def threads(self):
        """Threads a walk decodes on: 1, up to 64, or 0 for every core."""
        return self._threads

    @threads.setter
    def threads(self, count):
        self._handle().set_threads(count)
        self._threads = count

    def _handle(self):
        if self._archive is None:
            raise ValueError("the archive is closed")
        return self._archive

    def __len__(self):
        return len(self._handle())

    def __getitem__(self, key):
        if isinstance(key, str):
            try:
                key = self._handle().find(key)
            except IndexError:
                raise KeyError(key) from None
        elif key < 0:
            key += len(self)
        return Entry(self, self._handle().entry(key))

    def __iter__(self):
        for index in range(len(self)):
            yield self[index]

    def pictures(self):
        """Every picture in directory order, from one walk of the archive;
        the entries that give none are left out (damaged ones with their
        DamageWarning)."""
        for _, outcome, image, warned in self._handle().walk():
            _warn(warned)
            if image is not None:
                yield Picture(image, outcome)

    def close(self):
        if self._archive is not None:
            self._archive.close()
            self._archive = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def open(source, *, threads=1):
    """Opens an archive: a path (str or os.PathLike; a folder stands for its
    GRAPH.GRP) or the archive's bytes (bytes, bytearray, memoryview).
    Raises OpenError when it cannot be read, DirectoryError when its
    directory is damaged."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        handle = _grp2bmp.Archive.open_bytes(source)
    else:
        path = os.fsencode(source)
        if b"\0" in path:
            raise ValueError("a path holds no NUL")
        handle = _grp2bmp.Archive.open_path(path)
    return Archive(handle, threads)
