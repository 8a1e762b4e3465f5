<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/devices.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\deviceHref;
use function Quorix\Web\Admin\devicesView;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\refusal;
use function Quorix\Web\Admin\refusedStatus;

return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $typed = ['name' => $request->field('name'), 'account' => $request->field('account')];
    $envelope = command($app, $request, $operator, ['device', 'create', '--name=' . $typed['name'], '--account=' . $typed['account']]);
    $made = $envelope->first('device');
    if ($made === null) {
        return devicesView($app, $request, $operator, $typed, refusal($envelope) ?? 'The device was not created.', refusedStatus($envelope));
    }
    flash(true, sprintf('Device “%s” created with address %s.', $typed['name'], (string) ($made['address'] ?? '')));
    return Page::redirect(deviceHref($typed['name']));
});
