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
use function Quorix\Web\Admin\numberFlag;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\refusal;
use function Quorix\Web\Admin\refusedStatus;

// A field left empty keeps its speed; -1 follows the package again.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $name = $request->field('name');
    $args = array_merge(['device', 'rate', '--name=' . $name], numberFlag('down-kbps', $request->field('down_kbps')), numberFlag('up-kbps', $request->field('up_kbps')));
    $envelope = command($app, $request, $operator, $args);
    if (!$envelope->success) {
        return deviceView($app, $request, $operator, $name, ['rate' => (string) refusal($envelope)], refusedStatus($envelope));
    }
    flash(true, sprintf('The speed of device “%s” was changed.', $name));
    return Page::redirect(deviceHref($name));
});
