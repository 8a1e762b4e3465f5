<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/devices.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\deviceHref;
use function Quorix\Web\Admin\deviceView;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\refusal;
use function Quorix\Web\Admin\refusedStatus;

return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $name = $request->field('name');
    $to = $request->field('to');
    $envelope = command($app, $request, $operator, ['device', 'rename', '--name=' . $name, '--to=' . $to]);
    if (!$envelope->success) {
        return deviceView($app, $request, $operator, $name, ['rename' => (string) refusal($envelope)], refusedStatus($envelope));
    }
    flash(true, sprintf('Device “%s” renamed to “%s”.', $name, $to));
    return Page::redirect(deviceHref($to));
});
