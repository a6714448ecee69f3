#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

Small, valid-looking inputs of each kind, so that the fuzzers start from the shapes the
launcher really reads. Run it again after changing it; the files are kept in git."""
import base64
import io
import json
import pathlib
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"


def put(target, name, data):
    folder = ROOT / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))


def launcher_json(document):
    """As the launcher writes its JSON files: 2 spaces, ASCII, CR LF, no final line end."""
    return json.dumps(document, indent=2, ensure_ascii=True).replace("\n", "\r\n")


def zip_of(members, method=zipfile.ZIP_DEFLATED, comment=b""):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression=method) as archive:
        for name, content in members:
            if name.endswith("/"):
                archive.writestr(zipfile.ZipInfo(name), b"")
            else:
                archive.writestr(name, content)
        archive.comment = comment
    return out.getvalue()


def member_names():
    for i, name in enumerate(["Data/Local/items.bmd", "main.exe", "Launcher.exe", "Sub/Launcher.EXE",
                              "Data/config.json", "MyLauncher.exe", "Data/", "../outside.dll",
                              "C:/Temp/x.dll", "\\\\server\\share\\a.dll", "a/./b/../c.dll",
                              "what?<>|*:\".dll", "trailing.../dots..", "Ünïcödé/файл.dll", "",
                              "Data/config.json.", "LAUNCHER.EXE...", "launcher.exe:"]):
        put("member_names", f"name{i:02}", name)


def package():
    put("package", "deflate", zip_of([("Data/", b""), ("Data/Local/a.bmd", b"bmd " * 64),
                                     ("main.exe", b"MZ" + bytes(200))]))
    put("package", "stored", zip_of([("net.dll", b"stored member")], zipfile.ZIP_STORED))
    put("package", "bzip2", zip_of([("sound.dll", b"bzip2 member " * 20)], zipfile.ZIP_BZIP2))
    put("package", "lzma", zip_of([("render.dll", b"lzma member " * 20)], zipfile.ZIP_LZMA))
    put("package", "skipped", zip_of([("Launcher.exe", b"new launcher"), ("Launcher/config.json", b"{}"),
                                     ("Data/Other/readme.txt", b"kept")]))
    put("package", "odd_names", zip_of([("../outside.dll", b"x"), ("C:/Temp/x.dll", b"y"),
                                       ("Data\\Local\\back.bmd", b"z")]))
    put("package", "comment", zip_of([("a.dll", b"a")], comment=b"a comment after the directory"))
    info = zipfile.ZipInfo("utf8/名前.dll")
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        archive.writestr(info, b"utf-8 name")
    put("package", "utf8_name", out.getvalue())


def news():
    put("news", "two", "[Welcome]\nThe server is open.\n\n[Event]\nDouble drop this weekend.\nFrom Friday.\n")
    put("news", "crlf_and_bom", "\ufeff[One]\r\nfirst\r\n[Two]\rsecond")
    put("news", "text_before", "preamble\n[Heading]\nbody [not closed\n[]empty\n[Last]")
    put("news", "rich", "[<i>Rich</i>]\n<font color='red'>red</font> <a href='https://x'>link</a>\n")


def countdown():
    # the target draws every choice from the bytes; a few patterns to start from
    for i, data in enumerate([bytes(16), bytes(range(64)), b"\xff" * 48, bytes(range(255, 0, -3))]):
        put("countdown", f"bytes{i}", data)


def manifest():
    put("manifest", "two_files", launcher_json({"main.exe": "0" * 32, "Data/Local/items.bmd": "f" * 32}))
    put("manifest", "empty_object", "{}")
    put("manifest", "blank", "  \r\n")
    put("manifest", "array", "[1, 2.5, -3e2, true, null]")
    put("manifest", "bom", "\ufeff{\"a.dll\": \"x\"}")


def translations():
    put("translations", "ru", json.dumps({"Error": "Ошибка", "START": "СТАРТ", "FULL CHECK": "ПРОВЕРКА"},
                                          ensure_ascii=False))
    put("translations", "escaped", launcher_json({"Exit": "\u0418\u0437\u0445\u043e\u0434", "n": 1}))
    put("translations", "not_object", "\"just a string\"")


def settings():
    put("settings", "saved", launcher_json({"lang": "BG", "last_resolution": "1280x1024", "last_sound_idx": 2,
                                           "last_sound": "Music OFF", "fullscreen": False, "windowed": True,
                                           "extra": {"kept": [1, 2, {"deep": None}]}}))
    put("settings", "types", '{"last_sound_idx": "3", "fullscreen": 1, "windowed": [], "big": 123456789012345678901234}')
    put("settings", "unicode", '{"name": "\\u00e9t\\u00e9 \\ud83d\\ude00", "raw": "été"}')
    put("settings", "numbers", '{"a": 1.5, "b": -0.0, "c": 1e300, "d": 18446744073709551615}')


def remote_config():
    put("remote_config", "full", json.dumps({
        "client_version": "1.0.3", "cs_timezone": "Europe/Sofia", "reg_day": 2, "reg_start_hour": 0,
        "reg_end_day": 2, "reg_end_hour": 23, "cs_day": 6, "cs_hour": 20, "cs_minute": 0,
        "social": {"facebook": "https://facebook.example/k", "discord": "https://discord.example/k"},
        "youtube_url": "https://youtube.example/k", "instagram_url": "#"}))
    put("remote_config", "number_version", '{"client_version": 12345678901234567890123}')
    put("remote_config", "float_version", '{"client_version": 1.0, "social": []}')
    put("remote_config", "not_object", "[]")


def statistics():
    put("statistics", "players", '{"online_players": 1234}')
    put("statistics", "online", '{"online": "77"}')
    put("statistics", "huge", '{"online_players": 123456789012345678901234567890}')
    put("statistics", "float", '{"online_players": 12.9, "online": 3}')


def reg_import():
    put("reg_import", "resolution", "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Farrowind\\Drakmar\\Config]\r\n"
        "\"Resolution\"=dword:00000004\r\n\"Name\"=\"a \\\"quoted\\\" value\"\r\n@=\"default\"\r\n")
    put("reg_import", "utf16", b"\xff\xfe" + "Windows Registry Editor Version 5.00\r\n"
        "[HKEY_CURRENT_USER\\Software\\K]\r\n\"Sound\"=\"on\"\r\n".encode("utf-16-le"))
    put("reg_import", "skipped", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\X]\n\"a\"=\"b\"\n"
        "[-HKEY_CURRENT_USER\\Software\\Y]\n[HKCU\\Software\\Z]\n\"bin\"=hex:01,02,\\\n  03\n\"gone\"=-\n")
    put("reg_import", "with_store", json.dumps({"Software\\K": {"Sound": {"type": "REG_SZ", "data": "off"}}})
        + "\n--- reg ---\n" + "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\software\\k]\n\"sound\"=\"on\"\n")


def publication():
    digest = "ab" * 32
    index = {"format": 1, "serial": 42, "expires": "2027-03-01T00:00:00Z", "version": "1.1.0",
             "package": {"url": "1.1.0/update.zip", "size": 123456, "sha256": digest},
             "files": [{"name": "Data/Local/a.bmd", "size": 4096, "sha256": digest},
                       {"name": "main.exe", "size": 10, "sha256": digest}],
             "launcher": {"version": "1.3.0", "url": "launcher/1.3.0/Launcher.exe", "size": 19223552,
                          "sha256": digest}}
    put("publication", "index", json.dumps(index, indent=2))
    put("publication", "index_cdn", json.dumps(dict(index, package={
        "url": "https://cdn.example/k/update.zip", "size": 1, "sha256": digest})))
    put("publication", "index_plain_http", json.dumps(dict(index, package={
        "url": "http://cdn.example/k/update.zip", "size": 1, "sha256": digest})))
    put("publication", "index_minimal", '{"format": 1, "serial": 1, "version": "1", "package": {}, "files": []}')
    # minisign's layout, under the fuzzer's key id: hashed and plain, as the tool writes them
    key_id = bytes(range(1, 9))
    for kind, name in ((b"ED", "signature_hashed"), (b"Ed", "signature_plain")):
        line = base64.b64encode(kind + key_id + bytes(64)).decode()
        put("publication", name, "untrusted comment: signature from minisign secret key\n" + line +
            "\ntrusted comment: timestamp:1767225600\tfile:index.json\thashed\n" +
            base64.b64encode(bytes(64)).decode() + "\n")


if __name__ == "__main__":
    for make in (member_names, package, news, countdown, manifest, translations, settings, remote_config,
                 statistics, reg_import, publication):
        make()
