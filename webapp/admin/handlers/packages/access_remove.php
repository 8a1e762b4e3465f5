<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/packages.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\packageHref;
use function Quorix\Web\Admin\packageView;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\refusal;
use function Quorix\Web\Admin\refusedStatus;

return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $name = $request->field('name');
    $envelope = command($app, $request, $operator, ['access', 'remove', '--id=' . $request->field('id')]);
    if (!$envelope->success) {
        return packageView($app, $request, $operator, $name, ['access' => (string) refusal($envelope)], refusedStatus($envelope));
    }
    flash(true, 'Rule removed.');
    return Page::redirect(packageHref($name) . '#access');
});
