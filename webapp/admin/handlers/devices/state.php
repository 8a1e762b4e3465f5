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

// Two fixed commands: the form only chooses which.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $name = $request->field('name');
    $action = $request->field('state') === 'enable' ? 'enable' : 'disable';
    $envelope = command($app, $request, $operator, ['device', $action, '--name=' . $name]);
    if (!$envelope->success) {
        return deviceView($app, $request, $operator, $name, ['state' => (string) refusal($envelope)], refusedStatus($envelope));
    }
    flash(true, sprintf('Device “%s” %sd.', $name, $action));
    return Page::redirect(deviceHref($name));
});
