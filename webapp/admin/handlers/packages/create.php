<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/packages.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\packageHref;
use function Quorix\Web\Admin\packageNumberFlags;
use function Quorix\Web\Admin\packagesView;
use function Quorix\Web\Admin\refusal;
use function Quorix\Web\Admin\refusedStatus;

return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $name = $request->field('name');
    $envelope = command($app, $request, $operator, array_merge(['package', 'create', '--name=' . $name], packageNumberFlags($request)));
    if (!$envelope->success) {
        $typed = ['name' => $name];
        foreach (['max_devices', 'down_kbps', 'up_kbps', 'quota_mb'] as $field) {
            $typed[$field] = $request->field($field);
        }
        return packagesView($app, $request, $operator, $typed, refusal($envelope), refusedStatus($envelope));
    }
    flash(true, sprintf('Package “%s” created.', $name));
    return Page::redirect(packageHref($name));
});
