#!/usr/bin/env python3
"""Writes the test vectors of the framework units, computed with Python's
own zlib, base64 and GBK codec as an independent oracle:

  framework/testdata/compress_vectors.txt   input hex <TAB> CompressString hex
  framework/testdata/base64_vectors.txt     input hex <TAB> broken Base64 hex
  framework/testdata/permission_names.txt   row <TAB> GBK bytes hex of the name

Run from the repository root: python3 tools/generators/hearthgate_gen_vectors.py
"""
import base64
import random
import zlib

PERMISSION_NAMES = [
    "抹零权限", "修改售价权限", "修改折扣权限", "删除行权限", "选择仓库权限",
    "清除挂单权限", "删除单据权限", "修改折扣权限", "开钱箱权限", "POS机设置权限",
    "修改密码权限", "查看收银总金额权限", "赠送权限", "清机结算权限", "退货权限",
    "整单退货权限", "停用权限", "要货权限", "要货收货权限", "要货退货权限",
    "盘点权限", "显示账面数量权限", "门店报废权限", "要货发货权限", "门店入库权限",
    "门店审核权限", "新增会员权限", "盲交权限", "超限价零售权限", "取消商品促销权限",
    "取消付款促销权限", "母卡授权权限", "跳过卡异常权限", "单据运行权限",
]


def broken_base64(data: bytes) -> bytes:
    """Base64 with CR LF after each full 76-character line, i.e. after every
    complete 57-byte slice of the input."""
    out = bytearray()
    for i in range(0, len(data), 57):
        chunk = data[i:i + 57]
        out += base64.b64encode(chunk)
        if len(chunk) == 57:
            out += b"\r\n"
    return bytes(out)


def main() -> None:
    rng = random.Random(20261214)
    inputs = [
        b"a",
        b"Hello, world",
        b"abc" * 1000,
        bytes(range(256)),
        b"zero\x00bytes\x00inside\x00",
        "<request reqid=\"{0}\">中文参数</request>".encode("gbk"),
        bytes(rng.randrange(256) for _ in range(300)),
        bytes(rng.randrange(256) for _ in range(5000)),
    ]
    with open("framework/testdata/compress_vectors.txt", "w") as f:
        for data in inputs:
            packed = zlib.compress(data, -1)
            f.write(data.hex() + "\t" + broken_base64(packed).hex() + "\n")
    with open("framework/testdata/base64_vectors.txt", "w") as f:
        for n in (0, 1, 2, 3, 56, 57, 58, 113, 114, 115, 171):
            data = bytes(rng.randrange(256) for _ in range(n))
            f.write(data.hex() + "\t" + broken_base64(data).hex() + "\n")
    with open("framework/testdata/permission_names.txt", "w") as f:
        for row, name in enumerate(PERMISSION_NAMES):
            f.write("%d\t%s\n" % (row, name.encode("gbk").hex()))


if __name__ == "__main__":
    main()
