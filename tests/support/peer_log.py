"""The record a test peer keeps: one JSON object per line, appended."""
import json
import threading


class Log:
    def __init__(self, path):
        self._path = path
        self._lock = threading.Lock()

    def write(self, record):
        line = json.dumps(record, ensure_ascii=False) + "\n"
        with self._lock, open(self._path, "a", encoding="utf-8") as f:
            f.write(line)
            f.flush()
