/*
 * Builds the point-of-sale permission table once, on the first call of PermissionTable, as a
 * function-local static, and hands out a reference to it for the rest of the run. Each row holds
 * an operation code, the code of the permission it needs and that permission's name, turned from
 * UTF-8 source text into ANSI by platform::Ansi. Rows are read by index, so their order is part of
 * the contract the test checks.
 */
#include "framework/in_put_permission.h"

#include "platform/text/ansi_text.h"

namespace framework {

const TPermissionTable& PermissionTable() {
  using platform::Ansi;
  // Rows 2 and 7 share EDA007 with the same name, while rows 14 and 15 share EDA014 under two
  // different names; from row 16 on both codes are equal.
  static const TPermissionTable table = {{
      {"EIA002", "EDA016", Ansi(u8"抹零权限")},
      {"EIA003", "EDA008", Ansi(u8"修改售价权限")},
      {"EIA005", "EDA007", Ansi(u8"修改折扣权限")},
      {"EIA006", "EDA012", Ansi(u8"删除行权限")},
      {"EIA007", "EDA010", Ansi(u8"选择仓库权限")},
      {"EIA011", "EDA013", Ansi(u8"清除挂单权限")},
      {"EIA012", "EDA011", Ansi(u8"删除单据权限")},
      {"EIA015", "EDA007", Ansi(u8"修改折扣权限")},
      {"EIA016", "EDA009", Ansi(u8"开钱箱权限")},
      {"EIA017", "EDA005", Ansi(u8"POS机设置权限")},
      {"EIA018", "EDA006", Ansi(u8"修改密码权限")},
      {"EIA024", "EDA017", Ansi(u8"查看收银总金额权限")},
      {"EIA025", "EDA015", Ansi(u8"赠送权限")},
      {"EIA026", "EDA018", Ansi(u8"清机结算权限")},
      {"EIA030", "EDA014", Ansi(u8"退货权限")},
      {"EIA057", "EDA014", Ansi(u8"整单退货权限")},
      {"EDA019", "EDA019", Ansi(u8"停用权限")},
      {"EDA028", "EDA028", Ansi(u8"要货权限")},
      {"EDA029", "EDA029", Ansi(u8"要货收货权限")},
      {"EDA030", "EDA030", Ansi(u8"要货退货权限")},
      {"EDA031", "EDA031", Ansi(u8"盘点权限")},
      {"EDA032", "EDA032", Ansi(u8"显示账面数量权限")},
      {"EDA033", "EDA033", Ansi(u8"门店报废权限")},
      {"EDA034", "EDA034", Ansi(u8"要货发货权限")},
      {"EDA035", "EDA035", Ansi(u8"门店入库权限")},
      {"EDA036", "EDA036", Ansi(u8"门店审核权限")},
      {"EDA037", "EDA037", Ansi(u8"新增会员权限")},
      {"EDA038", "EDA038", Ansi(u8"盲交权限")},
      {"EDA039", "EDA039", Ansi(u8"超限价零售权限")},
      {"EDA040", "EDA040", Ansi(u8"取消商品促销权限")},
      {"EDA041", "EDA041", Ansi(u8"取消付款促销权限")},
      {"EDA042", "EDA042", Ansi(u8"母卡授权权限")},
      {"EDA043", "EDA043", Ansi(u8"跳过卡异常权限")},
      {"DBB003", "DBB003", Ansi(u8"单据运行权限")},
  }};
  // The static lives until the process ends, so the reference never dangles.
  return table;
}

}  // namespace framework
