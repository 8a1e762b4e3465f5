<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/devices.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\accessRemoveView;
use function Quorix\Web\Admin\operatorPage;

return static fn (Request $request, App $app): Page => operatorPage(
    static fn (Operator $operator): Page => accessRemoveView($app, $request, $operator, 'device', $request->param('name'), $request->param('id')),
);
