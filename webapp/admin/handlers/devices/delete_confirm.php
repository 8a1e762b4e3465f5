<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/devices.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\view;

// Deleting asks first, on a page of its own: no script needed.
return static fn (Request $request, App $app): Page => operatorPage(static fn (Operator $operator): Page => view('devices/delete.html.twig', [
    'title' => 'Delete a device',
    'section' => 'devices',
    'name' => $request->param('name'),
    'error' => null,
], $operator));
